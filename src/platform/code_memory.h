#pragma once
// Memory for machine code the program makes at run time, and rewriting code
// that is already in place.
//
// Fresh code is written while its pages are read-write and then made
// read-execute; a page is never writable and executable for new code.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Read-write pages of at least `bytes` for code still to be written; null
// (and `error`) when the system refuses.
uint8_t* allocate_code_pages(std::size_t bytes, std::string& error);
// Makes pages from allocate_code_pages read-execute (no longer writable).
bool seal_code_pages(uint8_t* base, std::size_t bytes, std::string& error);
// Gives back pages from allocate_code_pages; null is ignored.
void free_code_pages(uint8_t* base, std::size_t bytes);

// Overwrites `count` bytes at `address`, which may be code that other threads
// execute: every page the bytes touch is made readable, writable and
// executable for the write (so code on the same pages keeps running) and gets
// its previous protection back afterwards. False (and `error`) when a page's
// protection cannot be read or changed; nothing is written then.
bool overwrite_code_bytes(void* address, const void* bytes, std::size_t count, std::string& error);

}  // namespace platform
