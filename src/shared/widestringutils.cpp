/*
 * Returns field number index, counting from 1, of a wide text split at each delimiter; empty when
 * the text has fewer fields.
 */
#include "shared/widestringutils.h"

std::wstring ExtractFieldW(const std::wstring& text, wchar_t delimiter, int index) {
    std::wstring field;
    int counter = 1;
    for (wchar_t c : text) {
        if (c == delimiter)
            ++counter;
        else if (counter == index)
            field += c;
        else if (counter > index)
            break;
    }
    return field;
}
