// One track of a movie: parsed from a 'trak' box, then asked for media types,
// sample positions, sizes, times and sync samples.
//
// Locking: m_lock (re-entrant) guards the sample tables, both lookup caches,
// the fragment state and m_flags. Every query that reads or changes them takes
// it, so a pin's worker thread and the graph's threads can ask at once. Fields
// set by the box-tree parse above the sample tables (track ID, timescale,
// duration, language, matrix, handler kind, sample entry) do not change after
// the input connection and are read without it.
#pragma once
#include "filters/isodmx/box.h"
#include "filters/isodmx/sampletable.h"
#include "platform/critsec.h"
#include "platform/growarray.h"

class SampleEntry;
class CMediaType;

// One entry of a track's movie fragment random access index ('tfra').
struct FragmentIndexEntry {
    LONGLONG time;       // track units
    LONGLONG moofOffset; // file position of the 'moof' box
    DWORD trafNumber;    // 1-based positions inside that fragment
    DWORD trunNumber;
    DWORD sampleNumber;
};

// A track's 'trex' default sample size, kept by every track: the data of other
// tracks' fragments is measured with it.
struct TrackExtendsSize {
    DWORD trackId;
    DWORD sampleSize;
};

enum TrakHandlerKind : DWORD {
    TRAK_HANDLER_UNKNOWN = 0,
    TRAK_HANDLER_VIDEO = 1,  // 'vmhd'
    TRAK_HANDLER_AUDIO = 2,  // 'smhd'
    TRAK_HANDLER_HINT = 3,   // 'hint'
    TRAK_HANDLER_NULL = 4,   // 'nmhd'
};

enum TrakFlags : DWORD {
    TRAK_FLAG_WHOLE_CHUNK_RUNS = 0x1,  // a lookup returns every remaining sample of the chunk at once
    TRAK_FLAG_BYTE_SWAP16 = 0x2,       // the pin swaps the bytes of every 16-bit word it delivers
};

class trakBox : public FullBox {
public:
    // From the 'trak' header box and the source's reader (a reference is held).
    // m_size (the payload size) then serves as the children's remaining count.
    trakBox(Box& header, IAsyncReader* reader);
    ~trakBox() override;

    // Slot 4: the reader with a reference for the caller.
    virtual IAsyncReader* GetReader();

    // Children of 'trak' handed over by the movie parser: each takes the shared
    // position and the remaining count of the 'trak' box, and the child's header.
    HRESULT ParseTkhd(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseMdia(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseHdlr(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseMdhd(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseMinf(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStbl(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStsd(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStts(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStsc(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStsz(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStz2(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStco(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseCo64(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseStss(LONGLONG* position, LONGLONG* remaining, Box& header);

    // Builds the sample entry of the kind the media header asks for from the
    // entry header read by 'stsd', and reads its fixed fields and body.
    HRESULT CreateSampleEntry();

    // The pin's media types: E_UNEXPECTED without tables, entry, chunk runs or
    // chunk offsets; otherwise the entry's answer (VFW_S_NO_MORE_ITEMS past the last).
    HRESULT GetMediaType(int position, CMediaType* mediaType);
    // Raw PCM ('twos', 'sowt', 'raw '): sizes in bytes, whole-chunk runs, byte swap.
    // Called once when the pins are made.
    void SetupRawAudio();
    // The same, from the entry's code, bits per sample and channel count.
    void SetupRawAudioLayout(DWORD code, UINT bitsPerSample, UINT channels);
    // Largest byte count one lookup can return (the pin's buffer size).
    DWORD GetMaxSampleSize();

    // Sample lookup. S_OK; 1 (S_FALSE) past the end of the track; a failure otherwise.
    // Times are decoding times in track units.
    HRESULT GetSample(LONGLONG index, LONGLONG* start, LONGLONG* stop, LONGLONG* position, LONGLONG* bytes,
                      DWORD* count);
    HRESULT GetSampleLocation(LONGLONG index, LONGLONG* position, LONGLONG* bytes, DWORD* count);
    HRESULT GetSampleMediaTimes(LONGLONG index, LONGLONG* start, LONGLONG* stop, DWORD count);
    // Where one read for sample index (at position) should end: the rest of its
    // chunk, then each next chunk of the track that begins before limit bytes
    // past position (with the bytes between), cut at that limit. S_OK, or the
    // lookup's failure (then *end is position).
    HRESULT GetDataRunEnd(LONGLONG index, LONGLONG position, LONGLONG limit, LONGLONG* end);
    // Chunk of a sample: 0-based chunk index, index within it, samples in it.
    HRESULT SampleToChunk(LONGLONG index, LONGLONG* chunk, LONGLONG* indexInChunk, LONGLONG* samplesInChunk);

    // Statistics of the current tables (0 without tables).
    LONGLONG GetTotalBytes();
    LONGLONG GetTablesDuration();
    ULONGLONG GetSampleCount();
    DWORD GetAvgSampleSize();
    DWORD GetAvgBytesPerSecond();
    LONGLONG GetAvgSampleDuration();  // 100-ns units
    // Reads up to *bytes bytes of sample 0 (fewer when the sample is smaller; *bytes is updated).
    HRESULT ReadFirstSample(BYTE* buffer, LONGLONG* bytes);

    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }
    CCritSec* GetLock() { return &m_lock; }

    // Time conversions between track units and 100-ns reference time, rounded
    // to the nearest unit; no lock (they read only the timescale).
    LONGLONG RefTimeToMediaTime(LONGLONG refTime);
    LONGLONG MediaTimeToRefTime(LONGLONG mediaTime);
    // The stop is converted as the converted start plus the converted length.
    void MediaTimesToRefTimes(LONGLONG* start, LONGLONG* stop);
    void RefTimesToMediaTimes(LONGLONG* start, LONGLONG* stop);
    // Sample numbers and times (under the lock).
    HRESULT TimeToSampleNumber(LONGLONG mediaTime, LONGLONG* index);
    HRESULT RefTimeToSampleNumber(LONGLONG refTime, LONGLONG* index);
    HRESULT SampleNumberToRefTimes(LONGLONG index, LONGLONG* start, LONGLONG* stop);
    HRESULT GetSampleTimes(LONGLONG index, LONGLONG* start, LONGLONG* stop);
    // Sync samples: S_OK, or 1 when there is none at or before.
    HRESULT TimeToSyncSample(LONGLONG mediaTime, LONGLONG* index);
    HRESULT GetPrevSyncSample(LONGLONG index, LONGLONG* syncIndex);
    HRESULT GetNextSyncSample(LONGLONG index, LONGLONG* syncIndex);
    BOOL IsSyncSample(LONGLONG index);
    // Video whose codec needs forward play to start one sync sample earlier.
    BOOL NeedsKeyFrameSeek();

    // Movie fragments, read on demand (no effect on an unfragmented track).
    // Called once the movie box is parsed: the fragments start at position, with
    // remaining bytes; trex holds every track's 'trex' default size.
    HRESULT BeginFragments(LONGLONG position, LONGLONG remaining, const CGrowArray<TrackExtendsSize>& trex);
    HRESULT SeekFragment(LONGLONG mediaTime);
    HRESULT LoadFragmentsToTime(LONGLONG mediaTime);
    HRESULT LoadFragmentsToSample(LONGLONG index);
    // Reads boxes from the fragment read position up to and including the next 'mdat'.
    HRESULT LoadNextFragments();
    // For reverse play: when the tables start at a fragment after which a seek
    // loaded them, and earlier fragments exist, reloads the tables from the
    // nearest earlier indexed fragment (or from the start) up to where they
    // started; *index, a sample of the old tables, becomes its index in the new.
    // 1 (S_FALSE) when nothing earlier can be loaded.
    HRESULT LoadEarlierFragments(LONGLONG* index);
    // The end of the track's samples in track units as far as the fragments
    // read so far tell: the largest end of the tables ever loaded (and of the
    // last indexed fragment, once MeasureIndexedEnd has read it); 0 for an
    // unfragmented track.
    LONGLONG GetFragmentsEnd();
    // With a fragment index: reads the last indexed fragment into tables of its
    // own for where its samples end, then puts the loading state back as it was.
    HRESULT MeasureIndexedEnd();
    // The index entry with time t, else the last one before t, else the first.
    LONGLONG FindFragmentIndexEntry(LONGLONG t, LONGLONG low, LONGLONG high);
    // Fragment box readers: the shared position, the container's remaining count
    // and the child's header. ParseTfhd also gives back the fragment's track ID
    // and its default sample size (for another track's fragment).
    HRESULT ParseMoof(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseTraf(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseTfhd(LONGLONG* position, LONGLONG* remaining, Box& header, DWORD* trackId, DWORD* otherDefaultSize);
    HRESULT ParseTrun(LONGLONG* position, LONGLONG* remaining, Box& header);
    // Another track's run: only moves the data position past its samples.
    HRESULT SkipOtherTrackRun(LONGLONG* position, LONGLONG* remaining, Box& header, DWORD defaultSize);

    DWORD m_trackId;
    IAsyncReader* m_reader;
    // Fragment state (movie fragments read on demand).
    LONGLONG m_fragmentPosition;   // next box after the fragments read so far
    LONGLONG m_fragmentRemaining;  // bytes that may still be read from there
    LONGLONG m_dataPosition;       // next sample data of the fragment being read
    HRESULT m_fragmentStatus;      // anything but S_OK stops further fragment reads
    BOOL m_fragmented;
    DWORD m_trafCountdown, m_trunCountdown, m_sampleCountdown;
    LONGLONG m_fragmentSampleDuration;  // average sample duration of a fragmented track, 100-ns units
    LONGLONG m_dominantSampleDuration;  // track units; 0 when no duration dominates
    trakFragment* m_tables;             // owned; null only between a fragment seek and the next run
    CCritSec m_lock;
    LONGLONG m_baseTime;                // track time of the first sample of m_tables
    CGrowArray<FragmentIndexEntry> m_fragmentIndex;
    LONGLONG m_fragmentsEnd = 0;        // see GetFragmentsEnd
    // Where the fragments begin (behind the movie box), and a copy of the movie
    // box's tables when they hold samples: the fragments' samples follow them.
    LONGLONG m_fragmentStart = 0, m_fragmentStartRemaining = 0;
    trakFragment* m_movieTables = nullptr;  // owned
    LONGLONG m_tablesMoof = -1;         // the 'moof' where m_tables begin; -1: with the movie box
    CGrowArray<TrackExtendsSize> m_trexSizes;
    DWORD m_defaultSampleDescriptionIndex, m_defaultSampleDuration, m_defaultSampleSize, m_defaultSampleFlags;
    DWORD m_fragmentSampleDescriptionIndex;
    DWORD m_fragmentDefaultDuration, m_fragmentDefaultSize, m_fragmentDefaultFlags;
    LONGLONG m_moofPosition = 0;        // file position of the 'moof' being read
    LONGLONG m_trafBase = 0;            // base data offset of the track fragment being read
    // Fragment runs keep the sync-sample table empty (every sample a sync sample)
    // until the first sample that is not one; m_syncListed says whether the
    // tables of identity m_syncListIdentity list their sync samples.
    DWORD m_syncListIdentity = 0;
    BOOL m_syncListed = FALSE;
    DWORD m_timescale;                  // from 'mdhd'; 1 until read, never 0
    BOOL m_timescaleMissing = FALSE;    // 'mdhd' gave 0 (replaced by 1): the movie's is taken for the pin
    LONGLONG m_duration;                // from 'mdhd', track units
    char m_language[4];                 // three lowercase letters and a 0
    DWORD m_matrix[9];                  // 'tkhd' matrix as stored
    Box m_sampleEntryHeader;            // header of the single sample description entry
    BOOL m_sampleEntryPresent;
    LONGLONG m_sampleEntryPosition;     // file position of that entry's payload
    DWORD m_handlerKind;                // TrakHandlerKind
    DWORD m_handlerType;                // 'hdlr' handler type ('vide', 'soun', ...)
    DWORD m_sampleDescriptionCount;
    SampleEntry* m_sampleEntry;         // owned; null when the track has none
    // Last sample-to-chunk lookup.
    LONGLONG m_chunkCacheSample, m_chunkCacheFirstSample;
    DWORD m_chunkCacheEntry, m_chunkCacheIdentity;
    // Last sample-time lookup.
    LONGLONG m_timeCacheSample;
    DWORD m_timeCacheEntry;
    LONGLONG m_timeCacheTime, m_timeCacheFirstSample;
    DWORD m_timeCacheIdentity;
    // Last sample position inside a chunk of variable sizes, so that a forward
    // walk through one chunk adds each size once.
    LONGLONG m_sizeCacheSample, m_sizeCachePosition, m_sizeCacheChunk;
    DWORD m_sizeCacheIdentity;
    DWORD m_flags;                      // TrakFlags
private:
    // Checks a box's payload against its container's remaining count and takes it
    // from there: ISO_E_FORMAT when it does not fit (or runs to the end).
    static HRESULT TakePayload(LONGLONG* remaining, const Box& box);
    // Reads a fragment full box's version and flags and takes its payload as
    // TakePayload does; a box that runs to the end is ISO_E_FORMAT too.
    HRESULT OpenFragmentBox(FullBox& box, LONGLONG* position, LONGLONG* remaining);
    // Moves the position to the end of a box whose payload began at start.
    static void SeekToEnd(LONGLONG* position, LONGLONG start, LONGLONG payload);
    void DeleteSampleEntry();
    HRESULT ReadTableBytes(LONGLONG* position, LONGLONG* budget, void* data, ULONGLONG bytes);
    // The common loop of the fragment loaders (trak_fragments.cpp).
    HRESULT ReadFragments(int goal, LONGLONG target);
    HRESULT ReadFragmentsUntil(int goal, LONGLONG target);
    // Raises m_fragmentsEnd to the end of the current tables.
    void NoteTablesEnd();
    // Empties the tables and sets the fragment reading to start at index entry i,
    // or at the start of the fragments (the movie box's tables, time 0).
    void RestartAtIndexEntry(size_t i);
    HRESULT RestartAtStart();
    // The run header shared by ParseTrun and SkipOtherTrackRun: sample count, data
    // offset (which moves the data position) and first-sample flags.
    HRESULT ReadRunHeader(FullBox& box, LONGLONG* position, LONGLONG* left, DWORD* count, DWORD* firstFlags);
    trakBox(const trakBox&) = delete;
    trakBox& operator=(const trakBox&) = delete;
};
