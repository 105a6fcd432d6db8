// The colour match tree: build, lookup and release.
#include "src/kernel/c/krn/common/colormatch.h"
#include <new>
#include <string.h>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Builds and frees a tree that narrows a colour to a palette index by blue, then green, then red.
// Each level has 256 slots, and a slot is empty, holds an index below 256, or holds the address of
// the next level, which it owns. A deeper level is made only where entries share the channels so
// far. set_color_match_palette replaces the whole tree, and the destructor releases it.
bool holds_index(ColorMatchSlot s) { return s < 256; }

ColorMatchSlot* new_level() {
    ColorMatchSlot* level =
        (ColorMatchSlot*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 256, sizeof(ColorMatchSlot), "colormatch");
    // Filling with 0xFF bytes marks every slot empty, which relies on COLOR_MATCH_NO_ENTRY being
    // all ones.
    if (level) memset(level, 0xFF, 256 * sizeof(ColorMatchSlot));
    return level;
}

}  // namespace

// With entry 0 as blue 10, green 20 and entry 5 as blue 10, green 40, slot 10 first holds 0, then
// becomes a level where 20 leads to 0 and 40 to 5. An index above the red level proves only the
// channels walked so far, so the entry itself must still be compared.
ColorMatchSlot* build_color_match_tree(const RGBQUAD* palette, uint32_t count, int depth, int blueKey, int greenKey) {
    ColorMatchSlot* level = new_level();
    if (!level) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const RGBQUAD& e = palette[i];
        if (depth == 0) {
            ColorMatchSlot& s = level[e.rgbBlue];
            if (s == COLOR_MATCH_NO_ENTRY) {
                s = i;
            } else if (holds_index(s)) {
                // A second entry of this blue: the slot becomes a level over them all.
                ColorMatchSlot* next = build_color_match_tree(palette, count, 1, e.rgbBlue, -1);
                if (!next) {
                    free_color_match_level(level);
                    return nullptr;
                }
                s = (ColorMatchSlot)next;
            }
        } else if (depth == 1) {
            if (e.rgbBlue != blueKey) continue;
            ColorMatchSlot& s = level[e.rgbGreen];
            if (s == COLOR_MATCH_NO_ENTRY) {
                // A slot that already holds a level is left alone, since that level was built from
                // the whole palette. An exact duplicate keeps the first index.
                s = i;
            } else if (holds_index(s) && palette[s].rgbRed != e.rgbRed) {
                ColorMatchSlot* next = build_color_match_tree(palette, count, 2, blueKey, e.rgbGreen);
                if (!next) {
                    // Frees the levels already hung below this one too.
                    free_color_match_level(level);
                    return nullptr;
                }
                s = (ColorMatchSlot)next;
            }
        } else {
            if (e.rgbBlue != blueKey || e.rgbGreen != greenKey) continue;
            if (level[e.rgbRed] == COLOR_MATCH_NO_ENTRY) level[e.rgbRed] = i;
        }
    }
    return level;
}

void free_color_match_level(ColorMatchSlot* level) {
    if (!level) return;
    for (int i = 0; i < 256; ++i)
        if (!holds_index(level[i]) && level[i] != COLOR_MATCH_NO_ENTRY) free_color_match_level((ColorMatchSlot*)level[i]);
    kernel_free(KERNEL_MEMORY_HEAP, level);
}

int set_color_match_palette(ColorMatchTree* tree, const RGBQUAD* palette, uint32_t count) {
    // The bound of 256 keeps every index distinguishable from an address.
    if (!tree || !palette || count < 1 || count > 256) return KERNEL_ERROR_INVALID_PARAMETER;
    // The old tree goes first, so running out of memory leaves the root null, not the former
    // palette.
    free_color_match_level(tree->root);
    tree->root = build_color_match_tree(palette, count, 0, -1, -1);
    return tree->root ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
}

void free_color_match_tree(ColorMatchTree* tree) {
    if (!tree) return;
    free_color_match_level(tree->root);
    // Clearing the root lets the destructor run after an explicit release without freeing twice.
    tree->root = nullptr;
}

ColorMatchTree::~ColorMatchTree() { free_color_match_tree(this); }

// The address is only handed back to the caller, never dereferenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
void* ColorMatchTree::delete_self(unsigned) {
    void* self = this;
    delete this;
    return self;
}
#pragma GCC diagnostic pop

void delete_color_match_tree(ColorMatchTree* tree) { delete tree; }
