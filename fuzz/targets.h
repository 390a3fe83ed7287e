// Fuzz targets: each takes one input of any bytes, drives one routine that parses outside input,
// and checks properties that must hold for every input. libFuzzer calls them through entry.cpp;
// the unit tests feed them the committed seeds and regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Called when a property does not hold. The fuzzing build aborts, so that libFuzzer keeps the
// input; the unit tests record a failure instead. Either way the target returns at once.
void fuzz_fail(const char* property);

// Reports `property` through fuzz_fail when `ok` is false; returns `ok`.
inline bool fuzz_check(bool ok, const char* property)
{
    if (!ok)
        fuzz_fail(property);
    return ok;
}

// The pointer-line split: the input is one line of the pointer file.
void fuzz_pointer_line(const std::uint8_t* data, std::size_t size);

// The article-number parse: the input, up to its first NUL byte, is a file name.
void fuzz_article_number(const std::uint8_t* data, std::size_t size);

// Typed replies and single keys read through the scripted terminal. The first byte chooses, bit
// by bit, whether each read is a key or a reply; the rest is what the operator types.
void fuzz_reply(const std::uint8_t* data, std::size_t size);

// The message-identifier search: the first four bytes give the sizes of the pieces the article
// is fed in, the rest is the article.
void fuzz_msgid(const std::uint8_t* data, std::size_t size);

// The expiry command's question: up to the first line end, what the reply held before; the rest
// is what the operator types.
void fuzz_expire_days(const std::uint8_t* data, std::size_t size);

// Newsgroup creation's three questions and the pause, laid out as for fuzz_expire_days. Writes
// its two files in a scratch directory of its own.
void fuzz_create_answer(const std::uint8_t* data, std::size_t size);

// The JSON string of a name: the input is the name's bytes.
void fuzz_json_text(const std::uint8_t* data, std::size_t size);

// check's reading of an active file: the input is the file, checked against an empty spool.
void fuzz_active_file(const std::uint8_t* data, std::size_t size);
