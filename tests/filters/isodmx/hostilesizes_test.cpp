// Files that claim samples larger than themselves: a sample table entry of
// hundreds of megabytes, or a fragmented track whose format makes the buffer
// estimate huge. No sample can be larger than the file, so no pin's buffers
// may be: such a file connects, plays what it can, and its graph stops and is
// released promptly (a failed allocator commit leaves Wine's graph hanging).
#include "playcheck.h"
#include "fragmentwriter.h"

using namespace playcheck;

namespace {

const uint32_t kFileSize = 50000;

// Plain movie: one audio track of three samples, the middle one claiming huge bytes.
std::vector<uint8_t> PlainFile(uint32_t huge) {
    TrackSpec t;
    t.stts = { { 3, 1024 } };
    t.stsc = { { 1, 1, 1 } };
    t.sizes = { 100, huge, 100 };
    t.offsets = { 0, 0, 0 };
    const size_t movie = MovieFile({ t }).size();
    t.offsets = { movie + 8, movie + 108, movie + 208 };
    std::vector<uint8_t> file = MovieFile({ t });
    BoxWriter mdat;
    mdat.begin("mdat");
    for (size_t i = 0; file.size() + mdat.size() < kFileSize; ++i) mdat.u8((uint8_t)(i * 7));
    mdat.end();
    file.insert(file.end(), mdat.data().begin(), mdat.data().end());
    return file;
}

// Fragmented movie: one track with the given sample entry, one fragment of
// three 100-byte samples whose data lies right behind the 'mdat' header.
std::vector<uint8_t> FragmentedFile(const TrackSpec& track) {
    auto moof = [](int32_t dataOffset) {
        BoxWriter w;
        w.begin("moof");
        TrunSpec r = SizedRun({ { 1000, 100 }, { 1000, 100 }, { 1000, 100 } });
        r.flags |= 0x1;
        r.dataOffset = dataOffset;
        WriteTraf(w, Tfhd{ 1, 0x20000 }, { r });
        w.end();
        return w.data();
    };
    BoxWriter w;
    WriteFragmentedMovie(w, { track });
    w.bytes(moof((int32_t)moof(0).size() + 8));
    w.begin("mdat");
    for (size_t i = 0; w.size() < kFileSize - 8; ++i) w.u8((uint8_t)(i * 3));
    w.end();
    return w.data();
}

std::vector<uint8_t> EntryBody(size_t bytes, size_t at, std::vector<uint8_t> fields) {
    std::vector<uint8_t> b(bytes, 0);
    std::copy(fields.begin(), fields.end(), b.begin() + at);
    return b;
}

struct Outcome {
    HRESULT open = E_FAIL, play = E_FAIL;
    std::vector<long> bufferSizes;
    std::vector<PinResult> pins;
};

// The whole graph life, run under a time limit (graph::RunWithin), so that a
// graph that hangs while it stops or is released fails the test.
void PlayWholeGraph(std::pair<std::string, Outcome>* job) {
    {
        PlayGraph g;
        job->second.open = Open(g, job->first);
        if (SUCCEEDED(job->second.open)) {
            for (auto& out : g.outputs) {
                CComPtr<IPin> peer;
                CComPtr<IMemInputPin> in;
                CComPtr<IMemAllocator> alloc;
                ALLOCATOR_PROPERTIES props = {};
                if (out->ConnectedTo(&peer) == S_OK && SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, (void**)&in)) &&
                    SUCCEEDED(in->GetAllocator(&alloc)) && SUCCEEDED(alloc->GetProperties(&props)))
                    job->second.bufferSizes.push_back(props.cbBuffer);
            }
            PlayOptions o;
            o.timeoutMs = 10000;
            job->second.play = g.Play(o);
            job->second.pins = g.Results();
        }
    }
}

}  // namespace

TEST(HostileSizes, BuffersNeverExceedTheFile) {
    TrackSpec video = EmptyTrack(1);  // 'avc1' of 65535 x 65535
    video.entryBody = EntryBody(78, 24, { 0xFF, 0xFF, 0xFF, 0xFF });
    TrackSpec audio = EmptyTrack(1);  // 'mp4a' of 65535 channels at 48 kHz
    audio.mediaHeader = "smhd";
    audio.entryCode = "mp4a";
    audio.entryBody = EntryBody(28, 16, { 0xFF, 0xFF, 0x00, 0x10, 0, 0, 0, 0, 0xBB, 0x80, 0, 0 });
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        size_t delivered;  // samples the pin can deliver
    };
    const Case cases[] = {
        { "a sample table entry of 256 MB", PlainFile(256u << 20), 1 },
        { "a sample table entry of 1 GB", PlainFile(1u << 30), 1 },
        { "a fragmented 65535 x 65535 video track", FragmentedFile(video), 3 },
        { "a fragmented audio track of 65535 channels", FragmentedFile(audio), 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.file.size(), kFileSize);
        const std::string path = host::ScratchDir() + "/hostile" + std::to_string(&c - cases) + ".mp4";
        ASSERT_TRUE(host::WriteFile(path, c.file));
        auto* job = new std::pair<std::string, Outcome>(path, Outcome());
        ASSERT_TRUE(graph::RunWithin(30000, job, PlayWholeGraph)) << "the graph did not stop and go within 30 s";
        const Outcome o = job->second;
        delete job;
        ASSERT_EQ(o.open, S_OK);
        ASSERT_EQ(o.bufferSizes.size(), 1u);
        EXPECT_LE(o.bufferSizes[0], (long)c.file.size());
        EXPECT_EQ(o.play, S_OK);
        ASSERT_EQ(o.pins.size(), 1u);
        ASSERT_EQ(o.pins[0].samples.size(), c.delivered);
        EXPECT_EQ(o.pins[0].samples[0].size, 100);
        EXPECT_EQ(o.pins[0].endOfStreams, 1);
    }
}
