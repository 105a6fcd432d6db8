// Handle copies and storage conversion: what a copy carries (palettes, tables,
// regions, callbacks, locks, attached blocks, paint tables) by its flags, what
// a failed copy leaves, storage changes that keep the caller's record whole,
// signed data made unsigned against numpy, the alpha test and data sizes.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/palette.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace storekit;

namespace {

// A callback record whose Clone slot hands out a record of its own and whose
// Notify slot counts what it hears.
struct Slots {
    std::vector<int> cloneFlags;
    std::vector<int> notified;
    uint32_t requestSeen = 0;
    // What clone_slot returns: 1 accepts the clone, 2 succeeds without attaching a record, and a
    // negative value becomes the result of the copy.
    int cloneAnswer = 1;
};
int __stdcall notify_slot(BitmapHandle*, int argument, void* user) {
    ((Slots*)user)->notified.push_back(argument);
    return 1;
}
// Fills in the new record whatever the answer will be. The user pointer is passed on, so source
// and clone report to the same Slots.
int __stdcall clone_slot(const BitmapHandle*, int flag, BitmapAllocInfo* info, BitmapCallbacks* record, void* user) {
    Slots* s = (Slots*)user;
    s->cloneFlags.push_back(flag);
    s->requestSeen = info->Request;
    record->UserData = user;
    record->Notify = notify_slot;
    record->Clone = clone_slot;
    return s->cloneAnswer;
}
BitmapCallbacks slot_record(Slots* slots) {
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.UserData = slots;
    c.Clone = clone_slot;
    c.Notify = notify_slot;
    return c;
}

// GoogleTest builds a new fixture object for each test, so slots_ starts empty every time.
class HandleCopy : public bitmapkit::StorageTest {
protected:
    // An 8-bit picture bitmap with a palette of its own, a region, an attached
    // item, a callback record, changed paint values and descriptive fields.
    void MakeSource(BitmapHandle* h, uint32_t structSize = 216) {
        // A failed ASSERT here only leaves MakeSource, not the test that called it, so the first
        // such failure in a log explains any that follow.
        pictures::Picture p;
        ASSERT_TRUE(pictures::Load("rose:", "gray", &p));
        ASSERT_EQ(V_InitBitmap(h, structSize, p.width, p.height, 8), 1);
        ASSERT_EQ(V_AllocateBitmap(h, 1), 1);
        ASSERT_TRUE(PutRows(h, StreamRows(p.samples, p.width, p.height, 8)));
        RGBQUAD palette[256];
        // The three channels differ so that a swap would show. Entry 200 has green 255 - 200 = 55,
        // which a later check on the source relies on.
        for (int i = 0; i < 256; ++i) palette[i] = {(BYTE)i, (BYTE)(255 - i), (BYTE)(i / 2), 0};
        ASSERT_EQ(set_bitmap_palette(h, palette, 256), 1);
        std::vector<uint8_t> mask((size_t)p.width * p.height);
        // The region takes the pixels brighter than 120, an irregular shape that a mere bounding
        // rectangle could not reproduce.
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) mask[(size_t)y * p.width + x] = p.samples[(size_t)y * p.width + x] > 120;
        ASSERT_EQ(set_bitmap_region(h, nullptr, RegionFromMask(mask, p.width, p.height), 1), 1);
        const uint8_t item[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(set_attached_item(h, 77, 6, item), 1);
        BitmapCallbacks c = slot_record(&slots_);
        ASSERT_EQ(V_SetBitmapCallbacks(h, &c), 1);
        // BITMAP_INTERLACED is set as the counterexample: a copy takes over the other four bits
        // but not this one.
        h->Flags |= BITMAP_NO_CLIP | BITMAP_PREMULTIPLY_ALPHA | BITMAP_SIGNED | BITMAP_USE_PAINT_LUT | BITMAP_INTERLACED;
        h->ViewPerspective = 2;
        h->XResolution = 300;
        h->YResolution = 72;
        h->Reserved41 = 0xC0FFEE;
        h->PaintGamma = 180;
        h->PaintContrast = -5;
        // One marked entry is enough to recognise the paint table in a copy.
        h->pPaintLUT[10] = 99;
    }
    Slots slots_;
};

// A 16-bit grey bitmap with both look-up tables in use.
void make_grey16(BitmapHandle* h) {
    ASSERT_EQ(V_InitBitmap(h, 216, 30, 7, 16), 1);
    // The grey order is set before the allocation; with it the look-up tables belong to a grey
    // bitmap.
    h->Order = ORDER_GRAY;
    ASSERT_EQ(V_AllocateBitmap(h, 1), 1);
    h->LowBit = 2;
    h->HighBit = 9;
    // Both tables have 256 entries, matching the 8 bits of the window from 2 to 9. The 16-bit
    // table takes 8 bytes for each entry, four channels of two bytes.
    h->pLUT = (RGBQUAD*)global_block_alloc(256, 4, L"test");
    h->LUTLength = 256;
    h->pLUT[5].rgbRed = 55;
    h->pLUT16 = (uint16_t*)global_block_alloc(256, 8, L"test");
    h->LUTLength16 = 256;
    h->pLUT16[9] = 0x1234;
    h->Flags |= BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT;
}

}  // namespace

TEST_F(HandleCopy, CarriesWhatItsFlagsSay) {
    BitmapHandle source;
    MakeSource(&source);
    const std::vector<uint8_t> rows = GetRows(&source);
    // Two locks are taken so that the copied count can be told from a single fresh lock. They are
    // given back by the two releases at the end of the test.
    ASSERT_EQ(V_AccessBitmap(&source), 1);
    ASSERT_EQ(V_AccessBitmap(&source), 1);

    // Own palette and region, cloned record and the lock count.
    BitmapHandle copy;
    // 0x47 combines 0x1 for storage, 0x2 for an own palette, 0x4 for an own region and 0x40, which
    // clones the callback record with flag 0 and carries the lock count. The 0x81 copy further
    // down shows the opposite of most of these.
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &source, 216, source.Width, source.Height, 8, 0x47), 1);
    EXPECT_EQ(slots_.cloneFlags, std::vector<int>{0});
    EXPECT_EQ(slots_.requestSeen, 1u) << "the source's kind";
    EXPECT_TRUE(slots_.notified.empty());
    EXPECT_EQ(copy.nLockCount, 2);
    ASSERT_NE(copy.pCallbacks, nullptr);
    // The record is a separate one, but its user data is the same, because clone_slot passes the
    // pointer on.
    EXPECT_NE(copy.pCallbacks, source.pCallbacks);
    EXPECT_EQ(copy.pCallbacks->UserData, &slots_);
    ASSERT_NE(copy.pPalette, source.pPalette);
    EXPECT_EQ(0, memcmp(copy.pPalette, source.pPalette, 256 * 4));
    EXPECT_EQ(copy.nColors, 256u);
    ASSERT_NE(copy.pRegion, source.pRegion);
    EXPECT_EQ(RegionMask(&copy), RegionMask(&source));
    ASSERT_NE(copy.pAttachedData, source.pAttachedData);
    EXPECT_EQ(copy.AttachedDataLength, source.AttachedDataLength);
    EXPECT_EQ(0, memcmp(copy.pAttachedData, source.pAttachedData, source.AttachedDataLength));
    EXPECT_EQ(copy.pPaintLUT[10], 99);
    EXPECT_EQ(copy.PaintGamma, 180);
    EXPECT_EQ(copy.PaintContrast, -5);
    const uint32_t taken = BITMAP_NO_CLIP | BITMAP_PREMULTIPLY_ALPHA | BITMAP_SIGNED | BITMAP_USE_PAINT_LUT;
    EXPECT_EQ(copy.Flags & (taken | BITMAP_INTERLACED), taken) << "descriptive bits other than these stay behind";
    EXPECT_EQ(copy.ViewPerspective, 2);
    EXPECT_EQ(copy.XResolution, 300);
    EXPECT_EQ(copy.YResolution, 72);
    EXPECT_EQ(copy.Reserved41, 0xC0FFEEu);
    // Copying the handle allocates storage but does not bring the rows; they need this second
    // call.
    ASSERT_EQ(V_CopyBitmapData(&copy, &source), 1);
    EXPECT_EQ(GetRows(&copy), rows);
    // The discard is given the flags of the copy, which tell it what the copy owns and what it
    // merely shares with the source.
    discard_bitmap_copy(&copy, 0x47);

    // Flag 0x80 clones with flag 1 and notifies the source with 1.
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &source, 216, 10, 10, 24, 0x81), 1);
    EXPECT_EQ(slots_.cloneFlags, (std::vector<int>{0, 1}));
    EXPECT_EQ(slots_.notified, std::vector<int>{1});
    EXPECT_EQ(copy.nLockCount, 0);
    EXPECT_EQ(copy.pPalette, source.pPalette) << "shared without 0x2";
    EXPECT_EQ(copy.pRegion, source.pRegion) << "shared without 0x4";
    EXPECT_EQ(copy.BitsPerPixel, 24);
    EXPECT_EQ(copy.Order, source.Order);
    // A copy sharing palette and region is finished without freeing them.
    free_bitmap_selectively(&copy, 0x1);
    EXPECT_EQ(copy.pPalette, nullptr);
    // The attached block is a copy even where palette and region are shared, so it is released by
    // a call of its own.
    free_attached_data(&copy);

    // Flags 0: a description only.
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &source, 176, 5, 6, 4, 0), 1);
    EXPECT_EQ(copy.StructSize, 176u);
    EXPECT_FALSE(copy.Flags & BITMAP_ALLOCATED);
    EXPECT_EQ(copy.pCallbacks, nullptr);
    free_bitmap_selectively(&copy, 0);
    free_attached_data(&copy);
    EXPECT_EQ(source.pPalette[200].rgbGreen, 55) << "the source's palette is intact";
    // Reading the region again shows that finishing the sharing copies has not freed it under the
    // source.
    EXPECT_EQ(RegionMask(&source).size(), (size_t)source.Width * source.Height);

    ASSERT_EQ(V_ReleaseBitmap(&source), 1);
    ASSERT_EQ(V_ReleaseBitmap(&source), 1);
    // The attached data is released before the bitmap, while the handle still holds its pointer.
    free_attached_data(&source);
    V_FreeBitmap(&source);
}

TEST_F(HandleCopy, GreyTablesAndKinds) {
    BitmapHandle grey, copy;
    make_grey16(&grey);
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &grey, 216, 30, 7, 16, 0x3), 1);
    EXPECT_EQ(copy.Order, ORDER_GRAY);
    ASSERT_NE(copy.pLUT, grey.pLUT) << "deep copies with 0x2";
    EXPECT_EQ(copy.pLUT[5].rgbRed, 55);
    ASSERT_NE(copy.pLUT16, grey.pLUT16);
    EXPECT_EQ(copy.pLUT16[9], 0x1234);
    EXPECT_EQ(copy.LowBit, 2);
    EXPECT_EQ(copy.HighBit, 9);
    EXPECT_TRUE(copy.Flags & BITMAP_NON_LINEAR_LUT);
    discard_bitmap_copy(&copy, 0x3);
    // Without 0x2 the copy points at the source's own tables, so discarding it with 0x1 must leave
    // them alive for the next copy.
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &grey, 216, 30, 7, 16, 0x1), 1);
    EXPECT_EQ(copy.pLUT, grey.pLUT) << "shared without 0x2";
    EXPECT_EQ(copy.pLUT16, grey.pLUT16);
    discard_bitmap_copy(&copy, 0x1);
    // At 24 bits the copy is no longer grey, so the tables and the flag describing them are
    // dropped even though 0x2 asks for deep copies.
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &grey, 216, 30, 7, 24, 0x3), 1);
    EXPECT_EQ(copy.Order, ORDER_BGR) << "grey to 24 bits is colour";
    EXPECT_EQ(copy.pLUT, nullptr);
    EXPECT_FALSE(copy.Flags & BITMAP_NON_LINEAR_LUT);
    discard_bitmap_copy(&copy, 0x3);
    V_FreeBitmap(&grey);

    // The source's kind: a disk bitmap copies to disk, 0x100 to memory.
    BitmapHandle disk;
    ASSERT_EQ(V_InitBitmap(&disk, 216, 40, 40, 24), 1);
    // 0x80 is the allocation kind for disk storage here; in the flags of V_CopyBitmapHandle the
    // same value means something else.
    ASSERT_EQ(V_AllocateBitmap(&disk, 0x80), 1);
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &disk, 216, 40, 40, 24, 0x1), 1);
    EXPECT_TRUE(copy.Flags & BITMAP_DISK_MEMORY);
    // One file belongs to the source and one to the copy. The count of 0 at the end shows that
    // freeing a bitmap removes its file.
    EXPECT_EQ(TempFileCount(), 2);
    V_FreeBitmap(&copy);
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &disk, 216, 40, 40, 24, 0x101), 1);
    EXPECT_TRUE(copy.Flags & BITMAP_CONVENTIONAL_MEMORY);
    EXPECT_FALSE(copy.Flags & BITMAP_DISK_MEMORY);
    V_FreeBitmap(&copy);
    V_FreeBitmap(&disk);
    EXPECT_EQ(TempFileCount(), 0);
}

namespace {
// Makes every allocation fail with a code of its own, so that -55 in a result can be traced to the
// hook.
int __stdcall refusing_hook(BitmapAllocInfo*, void*) { return -55; }
}  // namespace

// A failed V_InitBitmap was ignored and the copy went on with a zeroed record;
// a failed allocation left the cloned record behind.
TEST_F(HandleCopy, RefusalsAndFailuresLeaveNothing) {
    BitmapHandle source, copy;
    MakeSource(&source);
    EXPECT_EQ(V_CopyBitmapHandle(&copy, &source, 216, -1, 5, 8, 0), -11);
    EXPECT_EQ(V_CopyBitmapHandle(&copy, &source, 216, 5, 5, 9, 0), -27);
    // 200 lies between the two structure sizes used here, 176 and 216, and is not rounded to
    // either.
    EXPECT_EQ(V_CopyBitmapHandle(&copy, &source, 200, 5, 5, 8, 0), -789);
    EXPECT_EQ(V_CopyBitmapHandle(&source, &source, 216, 5, 5, 8, 0), -13);
    EXPECT_EQ(V_CopyBitmapHandle(&copy, nullptr, 216, 5, 5, 8, 0), -2);
    memset(&copy, 0, sizeof copy);
    // Source and destination are the same handle here too, yet the answer is -2 and not -13:
    // missing data is reported ahead of the self copy.
    EXPECT_EQ(V_CopyBitmapHandle(&copy, &copy, 216, 5, 5, 8, 0), -2) << "a source without data";
    set_bitmap_allocation_hook(refusing_hook, nullptr, nullptr, nullptr);
    EXPECT_EQ(V_CopyBitmapHandle(&copy, &source, 216, 5, 5, 8, 0x47), -55);
    // The hook is global and not tied to a handle, so it has to be removed before anything else
    // allocates.
    set_bitmap_allocation_hook(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(copy.pCallbacks, nullptr) << "the cloned record is freed";
    EXPECT_EQ(copy.pAttachedData, nullptr);
    // A negative answer from the Clone slot ends the copy and is returned unchanged.
    slots_.cloneAnswer = -9;
    EXPECT_EQ(V_CopyBitmapHandle(&copy, &source, 216, 5, 5, 8, 0x41), -9);
    slots_.cloneAnswer = 2;
    ASSERT_EQ(V_CopyBitmapHandle(&copy, &source, 216, 5, 5, 8, 0x41), 1);
    EXPECT_EQ(copy.pCallbacks, nullptr) << "a Clone answer of 2 attaches nothing";
    discard_bitmap_copy(&copy, 0x1);
    free_attached_data(&source);
    V_FreeBitmap(&source);
}

// An older handle's lock count and callback link lie past its 176 bytes: a
// storage change that copied StructSize bytes of the new record lost both.
TEST_F(HandleCopy, StorageChangesKeepTheRecordWhole) {
    BitmapHandle h;
    MakeSource(&h, 176);
    const std::vector<uint8_t> rows = GetRows(&h);
    // The pointers are kept to show that a storage change moves palette and region over, without
    // making copies.
    RGBQUAD* palette = h.pPalette;
    BitmapRegion* region = h.pRegion;
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    EXPECT_EQ(V_ChangeBitmapCompression(&h, 3), -13);
    uint8_t* before = h.pData;
    EXPECT_EQ(V_ChangeBitmapCompression(&h, 0), 1) << "already plain";
    EXPECT_EQ(h.pData, before);

    // Mode 2 on an 8-bit bitmap ends in new plain storage.
    ASSERT_EQ(V_ChangeBitmapCompression(&h, 2), 1);
    EXPECT_EQ(h.StructSize, 176u);
    EXPECT_EQ(h.nLockCount, 2);
    ASSERT_NE(h.pCallbacks, nullptr);
    EXPECT_EQ(h.pCallbacks->UserData, &slots_);
    // The argument is 0 when the old storage is replaced, as against 1 when a copy was made with
    // 0x80.
    EXPECT_EQ(slots_.notified, std::vector<int>{0}) << "the old storage is told it goes";
    EXPECT_EQ(h.pPalette, palette) << "the same palette, moved";
    EXPECT_EQ(h.pRegion, region);
    uint32_t size = 6;
    uint8_t item[6];
    EXPECT_EQ(get_attached_item(&h, 77, &size, item), 1);
    EXPECT_EQ(item[5], 6);
    // The two locks taken before the change are released on the new storage; the count must reach
    // 0, which is checked further down.
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    EXPECT_EQ(GetRows(&h), rows);

    // A conversion that fails or stops leaves the bitmap as it was.
    before = h.pData;
    set_bitmap_allocation_hook(refusing_hook, nullptr, nullptr, nullptr);
    EXPECT_EQ(V_ChangeBitmapCompression(&h, 2), -55);
    set_bitmap_allocation_hook(nullptr, nullptr, nullptr, nullptr);
    Recorder stop;
    stop.stopAt = 50;
    {
        // The recorder is in force only inside this block, so the reads and checks after it run
        // undisturbed.
        ScopedRecorder scoped(&stop, true);
        EXPECT_EQ(V_ChangeBitmapCompression(&h, 2), 0);
    }
    EXPECT_EQ(h.pData, before);
    EXPECT_EQ(h.pPalette, palette);
    EXPECT_EQ(h.pRegion, region);
    EXPECT_EQ(h.nLockCount, 0);
    EXPECT_EQ(GetRows(&h), rows);
    EXPECT_EQ(get_attached_item(&h, 77, &size, item), 1);
    EXPECT_EQ(V_ChangeBitmapCompression(nullptr, 0), -2);
    EXPECT_EQ(toggle_bitmap_compression(&h), -2) << "only 1-bit bitmaps toggle";
    free_attached_data(&h);
    V_FreeBitmap(&h);
}

// Signed data made unsigned against numpy, in every signed depth of a picture;
// Flags.Signed was cleared before the rows, so a stop left signed rows marked
// unsigned.
TEST_F(HandleCopy, SignedDataBecomesUnsigned) {
    REQUIRE_REFERENCE();
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("wizard:", "rgb", &p));
    const std::string folder = ScratchFolder("unsigned");
    // The script starts from the same sample stream that PutRows gets below, and so computes its
    // expected rows independently of the bitmaps.
    ASSERT_TRUE(host::WriteFile(folder + "/stream.bin", p.samples));
    const int32_t w = 69, h = 31;  // odd: the last 12-bit sample has no partner
    std::string depths;
    for (int32_t d : {12, 16, 24, 32, 48, 64}) {
        BitmapHandle b;
        ASSERT_EQ(V_InitBitmap(&b, 216, w, h, d), 1);
        if (d == 16) b.Order = ORDER_GRAY;
        ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
        ASSERT_TRUE(PutRows(&b, StreamRows(p.samples, w, h, d)));
        b.Flags |= BITMAP_SIGNED;
        // A negative minimum makes no sense for unsigned data, so the conversion has to reset it
        // to 0.
        b.MinVal = -5;
        ASSERT_EQ(make_bitmap_unsigned(&b), 1) << d;
        EXPECT_FALSE(b.Flags & BITMAP_SIGNED);
        EXPECT_EQ(b.MinVal, 0);
        ASSERT_TRUE(host::WriteFile(folder + "/" + std::to_string(d) + ".bin", GetRows(&b)));
        depths += " " + std::to_string(d);
        V_FreeBitmap(&b);
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/unsigned_ref.py",
                     host::Quote(folder) + " " + std::to_string(w) + " " + std::to_string(h) + depths);

    // Palettes: their channels as signed bytes.
    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, 216, 8, 8, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    // As signed bytes 0xFF is -1 and 0x80 is -128. Both become 0, while 5, 7, 8 and 9 stay:
    // negative channels are cut off at zero, not shifted by 128.
    RGBQUAD entries[2] = {{0xFF, 5, 0x80, 0}, {7, 8, 9, 0}};
    ASSERT_EQ(set_bitmap_palette(&b, entries, 2), 1);
    b.Flags |= BITMAP_SIGNED;
    Recorder heard;
    {
        ScopedRecorder scoped(&heard, false);
        ASSERT_EQ(make_bitmap_unsigned(&b), 1);
    }
    EXPECT_EQ(b.pPalette[0].rgbBlue, 0);
    EXPECT_EQ(b.pPalette[0].rgbGreen, 5);
    EXPECT_EQ(b.pPalette[0].rgbRed, 0);
    EXPECT_EQ(b.pPalette[1].rgbRed, 9);
    EXPECT_EQ(heard.heard, (std::vector<int>{0, 100}));
    V_FreeBitmap(&b);

    // A stop leaves the bitmap marked signed; unsigned data only reports.
    ASSERT_EQ(V_InitBitmap(&b, 216, 10, 200, 16), 1);
    b.Order = ORDER_GRAY;
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    b.Flags |= BITMAP_SIGNED;
    Recorder stop;
    stop.stopAt = 1;
    stop.stopValue = -100;
    {
        ScopedRecorder scoped(&stop, false);
        EXPECT_EQ(make_bitmap_unsigned(&b), -100);
        EXPECT_TRUE(b.Flags & BITMAP_SIGNED);
        // The stopped conversion must also have given back any lock it took on the data.
        EXPECT_EQ(b.nLockCount, 0);
        // Clearing the flag by hand gives the case of data that is already unsigned: no rows to
        // do, just the reports 0 and 100.
        b.Flags &= ~BITMAP_SIGNED;
        stop.heard.clear();
        EXPECT_EQ(make_bitmap_unsigned(&b), 1);
        EXPECT_EQ(stop.heard, (std::vector<int>{0, 100}));
    }
    V_FreeBitmap(&b);
}

TEST_F(HandleCopy, AlphaUseAndDataSizes) {
    // Every pixel gets the alpha value fill, then one pixel gets odd; -1 means no such pixel.
    // Alpha counts as unused when it is 255 throughout or 0 throughout, and a single differing
    // pixel is enough to change the answer.
    struct { uint8_t fill, odd; int oddPixel; int answer; } cases[] = {
        {255, 255, -1, 0}, {128, 128, -1, 1}, {255, 0, 37, 1}, {0, 0, -1, 0}, {0, 255, 0, 1},
    };
    for (auto c : cases) {
        BitmapHandle b;
        ASSERT_EQ(V_InitBitmap(&b, 216, 13, 5, 32), 1);
        ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
        // Alpha is the last of the four bytes. Rows of 13 pixels take 52 bytes, already a multiple
        // of four, so the pixels can be numbered straight through without row padding.
        for (int i = 0; i < 13 * 5; ++i) b.pData[4 * i + 3] = c.fill;
        if (c.oddPixel >= 0) b.pData[4 * c.oddPixel + 3] = c.odd;
        EXPECT_EQ(bitmap_uses_alpha(&b), c.answer) << (int)c.fill << "/" << c.oddPixel;
        V_FreeBitmap(&b);
    }
    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, 216, 13, 5, 24), 1);
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    EXPECT_EQ(bitmap_uses_alpha(&b), 0) << "24 bits have no alpha";
    const uint64_t size = get_bitmap_data_size(&b);
    // A wrong size is planted so that the recalculation has something to correct.
    b.DataSize64 = 7;
    ASSERT_EQ(recalc_bitmap_data_size(&b), 1);
    EXPECT_EQ(get_bitmap_data_size(&b), size);
    V_FreeBitmap(&b);
    EXPECT_EQ(recalc_bitmap_data_size(&b), -2);

    // A super-compressed store: its segment lengths summed.
    std::vector<uint32_t> store(12 + 4 * 3, 0);
    // The store begins with 12 words, the first of which is the segment count. Segments of 4 words
    // follow at words 12, 16 and 20, each with its length in its third word.
    store[0] = 3;
    store[12 + 2] = 1000;
    store[16 + 2] = 0xFFFFFF00u;
    store[20 + 2] = 0x200;
    // The handle was freed above and only borrows the vector's memory, so pData must be cleared
    // again and never be passed to V_FreeBitmap.
    b.pData = (uint8_t*)store.data();
    ASSERT_EQ(recalc_super_compressed_data_size(&b), 1);
    // The sum is 4294968552, which is 1256 more than 32 bits can hold. The ull suffix makes the
    // expected value a 64-bit sum as well; a 32-bit one would wrap to 1256.
    EXPECT_EQ(get_bitmap_data_size(&b), 1000ull + 0xFFFFFF00u + 0x200);
    // With the 176-byte structure the size goes into the 32-bit DataSize, where this sum does not
    // fit and a fixed ceiling is stored in its place.
    b.StructSize = 176;
    ASSERT_EQ(recalc_super_compressed_data_size(&b), 1);
    EXPECT_EQ(b.DataSize, 0xFFFF0000u) << "too large for the older layout";
    b.pData = nullptr;
    EXPECT_EQ(recalc_super_compressed_data_size(&b), -2);
}
