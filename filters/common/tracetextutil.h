// Bounded formatting shared by the trace text converters.
#pragma once
// Formats into out (size bytes, always terminated); returns the characters
// written (size - 1 when the text was cut).
int TextFormat(char* out, int size, const char* format, ...) __attribute__((format(ms_printf, 3, 4)));
