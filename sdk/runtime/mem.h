// The SDK's allocator, atomics on 64-bit words and a millisecond sleep.
// Every SDK object, record and returned string comes from mem_zalloc and
// goes back through mem_free.
#pragma once
#include <cstddef>
#include <cstdint>

void* mem_malloc(uint32_t size);
void* mem_zalloc(uint32_t size);
void* mem_realloc(void* p, uint32_t size);
void mem_free(void* p);
char* mem_strdup(const char* text);
void* mem_copy(void* dst, const void* src, uint32_t len);
void* mem_zero(void* p, uint32_t len);

int64_t atomic_increment(int64_t* word);
int64_t atomic_decrement(int64_t* word);
bool atomic_compare_exchange(int64_t* word, int64_t expected, int64_t desired);

void sleep_ms(int ms);
