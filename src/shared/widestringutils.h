#pragma once
// Field extraction on wide-character texts.
#include <string>

// ExtractField on wide characters with a one-character delimiter.
std::wstring ExtractFieldW(const std::wstring& text, wchar_t delimiter, int index);
