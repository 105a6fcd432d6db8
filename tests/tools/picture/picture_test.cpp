// The picture command end to end: the built tool run under Wine on BMP files
// that ImageMagick made, each command's output BMP checked by a host reference
// (numpy models where the operation is exact, Pillow where it is not).
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// Runs the picture tool with the arguments (already quoted); its exit code, or
// -1 when it could not be started.
int RunPicture(const std::wstring& arguments) { return host::RunBuilt("tools/picture.exe", arguments); }

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::wstring Quoted(const std::string& hostPath) { return L"\"" + host::WinPath(hostPath) + L"\""; }

}  // namespace

TEST(Picture, EveryCommandAgainstTheHostReference) {
    REQUIRE_REFERENCE();
    struct Input { const char* name; const char* args; const char* format; } inputs[] = {
        {"picture-rose24.bmp", "rose: -type truecolor", "bmp3"},
        {"picture-rose8.bmp", "rose: -colors 200 -type palette -compress None", "bmp3"},
        {"picture-rose565.bmp", "rose: -define bmp:subtype=RGB565", "bmp"},
        {"picture-rose24-flop.bmp", "rose: -flop -type truecolor", "bmp3"},
        {"picture-wizard24.bmp", "wizard: -type truecolor", "bmp3"},
    };
    std::vector<std::string> paths;
    for (const Input& in : inputs) {
        paths.push_back(pictures::MakeFile(in.name, in.args, in.format));
        if (paths.back().empty()) GTEST_SKIP() << "ImageMagick is missing";
    }
    // Each run: the reference's check, the input, the command (OTHER stands for
    // the second picture), and the check's own arguments.
    struct Run { const char* check; int input; const char* command; int other; const char* extra; } runs[] = {
        {"same 40", 0, "copy", -1, ""},
        {"same 108", 0, "copy 1", -1, ""},
        {"same 124", 0, "copy 2", -1, ""},
        {"same 124", 1, "copy 2", -1, ""},
        {"same 108", 2, "copy 1", -1, ""},
        {"same 40", 1, "depth 24", -1, ""},
        {"bits555", 0, "depth 16", -1, ""},
        {"bits565", 0, "colorres 16 0x4000", -1, ""},
        {"quantized 256", 4, "depth 8", -1, ""},
        {"quantized 16", 0, "depth 4 1", -1, ""},
        {"dithered 2", 4, "colorres 1 0x10001", -1, ""},
        {"dithered 256", 0, "colorres 8 0x10041", -1, ""},
        {"combine", 0, "combine OTHER 0x7006", 3, "xor 0 0 70 46 0 0"},
        {"combine", 0, "combine OTHER 0x3010 10 5 30 20 3 4", 3, "add 10 5 30 20 3 4"},
        {"seen flipud", 0, "flip", -1, ""},
        {"seen fliplr", 1, "mirror", -1, ""},
        {"seen rot90cw", 4, "rotate 9000 1", -1, ""},
        {"seen rot90ccw", 0, "rotate -9000 1", -1, ""},
        {"seen rot180", 1, "rotate 18000", -1, ""},
        {"rotated", 0, "rotate 3000 1 0x336699", -1, "3000 1 0x336699"},
        {"rotated", 4, "rotate 1234 2 0x336699", -1, "1234 2 0x336699"},
    };
    const std::string dir = host::ScratchDir();
    std::string manifest;
    int n = 0;
    for (const Run& r : runs) {
        const std::string out = dir + "/picture-out-" + std::to_string(n++) + ".bmp";
        std::wstring command = Wide(r.command);
        const size_t at = command.find(L"OTHER");
        if (at != std::wstring::npos) command.replace(at, 5, Quoted(paths[r.other]));
        const std::wstring arguments = Quoted(paths[r.input]) + L" " + Quoted(out) + L" " + command;
        ASSERT_EQ(RunPicture(arguments), 0) << r.command;
        manifest += std::string(r.check) + " " + out + " " + paths[r.input] + " " +
                    (r.other >= 0 ? paths[r.other] : "-") + " " + r.extra + "\n";
    }
    const std::string list = dir + "/picture-manifest.txt";
    ASSERT_TRUE(host::WriteFile(list, std::vector<uint8_t>(manifest.begin(), manifest.end())));
    EXPECT_REFERENCE("tests/tools/picture/picture_ref.py", host::Quote(list));
}

TEST(Picture, BadCommandLinesAndFiles) {
    const std::string dir = host::ScratchDir();
    const std::string missing = dir + "/picture-missing.bmp", out = dir + "/picture-bad-out.bmp";
    EXPECT_EQ(RunPicture(L""), 2);
    EXPECT_EQ(RunPicture(Quoted(missing) + L" " + Quoted(out) + L" copy"), 1);
    const std::string rose = pictures::MakeFile("picture-rose24.bmp", "rose: -type truecolor", "bmp3");
    if (rose.empty()) GTEST_SKIP() << "ImageMagick is missing";
    EXPECT_EQ(RunPicture(Quoted(rose) + L" " + Quoted(out) + L" turn"), 2);
    EXPECT_EQ(RunPicture(Quoted(rose) + L" " + Quoted(out) + L" depth 13"), 1);
    // Not a BMP: the kernel refuses it.
    ASSERT_TRUE(host::WriteFile(missing, std::vector<uint8_t>(100, 'B')));
    EXPECT_EQ(RunPicture(Quoted(missing) + L" " + Quoted(out) + L" copy"), 1);
}
