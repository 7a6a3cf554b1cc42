#include "shared/EventNesting.h"

namespace {
thread_local int nesting = 0;
}

int EventNesting() {
    return nesting;
}

TNestedEvents::TNestedEvents() {
    ++nesting;
}

TNestedEvents::~TNestedEvents() {
    --nesting;
}
