// The machinery behind the libraries that are opened on first use rather than linked
// (codec_libraries.cpp, writer_libraries.cpp): TESSAVO_LIBRARY(accessor, soname, list)
// defines accessor(), which opens `soname` once and returns the functions that `list`
// (an X-macro of the library's function names) names, or throws CannotOpenLibrary when the
// library or one of them is missing. Each library's same-named extern "C" functions then
// forward to accessor().name, so the code calling them stays as the library documents it.
// Use it inside namespace tessavo's anonymous namespace, with <dlfcn.h>, <QString>,
// engine/errors.h and the library's own headers included.

#pragma once

#define TESSAVO_POINTER(name) decltype(&::name) name = nullptr;
#define TESSAVO_LOOKUP(name)                                                     \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    if (!functions.name && functions.missing.isEmpty())                          \
        functions.missing = QStringLiteral("it lacks " #name);

// A library's functions, looked up once; `missing` says why they cannot be used.
#define TESSAVO_LIBRARY(accessor, soname, list)                                       \
    struct accessor##_functions {                                                     \
        list(TESSAVO_POINTER) QString missing;                                        \
    };                                                                                \
    const accessor##_functions& accessor() {                                          \
        static const accessor##_functions opened = [] {                               \
            accessor##_functions functions;                                           \
            void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL); /* never closed */ \
            if (!library) {                                                           \
                functions.missing = QString::fromLocal8Bit(dlerror());                \
                return functions;                                                     \
            }                                                                         \
            list(TESSAVO_LOOKUP) return functions;                                    \
        }();                                                                          \
        if (!opened.missing.isEmpty())                                                \
            throw Error(Reason(Failure::CannotOpenLibrary, {QStringLiteral(soname)})  \
                            .then(Failure::Detail, {opened.missing}));                \
        return opened;                                                                \
    }
