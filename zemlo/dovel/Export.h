// CORVANE_EXPORT marks what the shared library exports: the library is
// compiled with hidden visibility, so a class or function of the public
// interface that a client calls or catches carries this mark, and nothing
// else is visible outside. scripts/abi-check compares the exported symbols
// with the list kept beside it.
#pragma once

#define CORVANE_EXPORT __attribute__((visibility("default")))
