#pragma once
/// Export marker of the library's public API. Every public class and free
/// function of the library carries SORVEK_API, so that it stays visible when the
/// library is built with hidden visibility by default; internal helpers carry
/// nothing and stay out of the dynamic symbol table.
#if defined(__GNUC__)
#define SORVEK_API __attribute__((visibility("default")))
#else
#define SORVEK_API
#endif
