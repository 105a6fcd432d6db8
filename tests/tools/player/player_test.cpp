// The player end to end: the built tool run under Wine (with the filter linked
// in), its printed words checked for a movie and for a file that is none.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "tests/support/host.h"
#include "tests/support/media.h"

namespace {

// Runs the player on the file; *out gets what it printed (both streams).
int RunPlayer(const std::string& hostPath, std::string* out) {
    return host::RunBuilt("tools/player.exe", L"--builtin \"" + host::WinPath(hostPath) + L"\"", out);
}

}  // namespace

// A file of bytes that no source recognises: the player says in words that it
// is no movie, with the demultiplexer's own reason, not the graph's generic
// connection failure alone.
TEST(Player, SaysWhyAFileIsNotAMovie) {
    std::vector<uint8_t> bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 131 + (i >> 7));
    const std::string path = host::ScratchDir() + "/player-not-a-movie.bin";
    ASSERT_TRUE(host::WriteFile(path, bytes));
    std::string out;
    EXPECT_EQ(1, RunPlayer(path, &out)) << out;
    EXPECT_NE(out.find("is not a movie the demultiplexer reads"), std::string::npos) << out;
    EXPECT_NE(out.find("no track"), std::string::npos) << out;
    EXPECT_NE(out.find("0x8004022F"), std::string::npos) << out;
}

// The module's sample-entry subtypes print as their codec code.
TEST(Player, NamesTheCodecOfEachPin) {
    REQUIRE_FFMPEG();
    const std::string path = media::Make("player-h264-aac.mp4",
                                         "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                                         "sine=frequency=440:duration=1 -c:v libx264 -c:a aac -shortest");
    ASSERT_FALSE(path.empty());
    std::string out;
    EXPECT_EQ(0, RunPlayer(path, &out)) << out;
    EXPECT_NE(out.find("video 'avc1'"), std::string::npos) << out;
    EXPECT_NE(out.find("audio 'mp4a'"), std::string::npos) << out;
    EXPECT_EQ(out.find("{31637661-"), std::string::npos) << out;
}
