// The colour match tree: the palette index of a colour that is known to be an
// entry of a palette, in at most three table reads and without a distance search.
//
// A level is a table of 256 address-wide slots: 0..255 a palette index, all
// bits set no entry, anything else the address of the next level. The root is
// keyed by blue, a level-1 table (one per blue shared by two or more entries) by
// green, a level-2 table (one per blue and green shared by entries of different
// reds) by red. A slot that holds an index answers without looking at the
// remaining components, so for a palette colour the answer is the lowest index
// of an entry with exactly that colour; for other colours it is the single entry
// sharing the colour's blue (or blue and green) when there is one, else -1.
//
// Levels come from the kernel allocator's C-heap kind and are released with the
// run time's free. A built tree is only read by lookups, so several threads may
// look up in one tree while nobody sets a palette or deletes it.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

typedef uintptr_t ColorMatchSlot;
const ColorMatchSlot COLOR_MATCH_NO_ENTRY = ~(ColorMatchSlot)0;

class ColorMatchTree {
public:
    ColorMatchTree() : root(nullptr) {}
    ~ColorMatchTree();  // free_color_match_tree
    ColorMatchTree(const ColorMatchTree&) = delete;
    ColorMatchTree& operator=(const ColorMatchTree&) = delete;

    // Releases the levels and the object, which was made with the module's
    // non-throwing operator new; the flags are ignored. Returns the object's
    // former address.
    void* delete_self(unsigned flags);

    ColorMatchSlot* root;  // null: the tree is empty
};

// Builds the tree over count entries (1..256), replacing the levels it holds.
// 1; -13 for a null palette or a count outside 1..256 (the tree keeps its
// levels); -1 when memory runs out (the tree is then empty).
int set_color_match_palette(ColorMatchTree* tree, const RGBQUAD* palette, uint32_t count);
// One level at depth 0 (keys ignored), 1 (entries of that blue) or 2 (entries
// of that blue and green); null when memory runs out (nothing is left allocated).
ColorMatchSlot* build_color_match_tree(const RGBQUAD* palette, uint32_t count, int depth, int blueKey, int greenKey);
// The palette index 0..255 of the colour, or -1 (also for an empty or null tree).
inline int color_match_lookup(const ColorMatchTree* tree, uint32_t red, uint32_t green, uint32_t blue) {
    if (!tree || !tree->root) return -1;
    ColorMatchSlot s = tree->root[blue & 0xFF];
    if (s < 256) return (int)s;
    if (s == COLOR_MATCH_NO_ENTRY) return -1;
    s = ((const ColorMatchSlot*)s)[green & 0xFF];
    if (s < 256) return (int)s;
    if (s == COLOR_MATCH_NO_ENTRY) return -1;
    return (int)((const ColorMatchSlot*)s)[red & 0xFF];
}
// Releases a level and every level its slots address; null is accepted.
void free_color_match_level(ColorMatchSlot* level);
void free_color_match_tree(ColorMatchTree* tree);
// Null-tolerant: releases the levels, then the object.
void delete_color_match_tree(ColorMatchTree* tree);
