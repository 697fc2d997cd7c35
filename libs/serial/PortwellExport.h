#pragma once

// The library is built with hidden symbols; only what carries this mark is part of its
// interface (classes, the receiver protocol and the data constants).
#define PORTWELL_EXPORT __attribute__((visibility("default")))
