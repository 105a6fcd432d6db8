// A set of static text buffers used in turn, so that several results of one
// converter can appear in one trace call. No lock: a result lives until its
// buffer comes round again.
#pragma once

template <typename Char, int Count, int Size>
struct RotatingText {
    Char buffers[Count][Size];
    int index;
    Char* Next() {
        index = (index + 1) % Count;
        return buffers[index];
    }
    static constexpr int kSize = Size;
};
