/*
 * Checks SharedLibrary against real modules: how a path is completed, loading and unloading,
 * symbol lookup, and what happens when a module or symbol is missing. The tests load a prepared
 * fixture or copies of it in a temporary folder, and ask the system loader itself what is resident
 * and which file a symbol came from. The constructor already tries to load, and a failed try
 * leaves an object that is merely not loaded. For that reason the tests check isLoaded() before
 * they use what should have been loaded.
 */
#include "zemlo/dovel/osdep/SharedLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/TestSupport.h"
#include "zemlo/dovel/osdep/OSException.h"

using zemlo::dovel::AStr;
using zemlo::dovel::WStr;
using namespace zemlo::dovel::osdep;

namespace {

// The lookup uses these exact strings, so the fixture has to export the names unmangled.
const char kAnswer[] = "zemloSharedLibraryFixtureAnswer";
const char kTwice[] = "zemloSharedLibraryFixtureTwice";

using AnswerFunction = int (*)();
using TwiceFunction = int (*)(int);

// The fixture's path without its ".out" suffix.
std::string fixtureStem() {
    std::string path = CORVANE_SHAREDLIB_FIXTURE;
    // Both substr calls need a path of at least four characters; with a shorter one the
    // subtraction wraps and substr throws.
    EXPECT_EQ(path.substr(path.size() - 4), ".out");
    return path.substr(0, path.size() - 4);
}

// The std::string copies the characters before the temporary AStr goes away at the end of the
// statement.
std::string narrow(const WStr& text) { return AStr(text).c_str(); }

// Copies the fixture to `path` and returns `path`.
std::string copyFixture(const std::string& path) {
    std::ifstream in(CORVANE_SHAREDLIB_FIXTURE, std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    // The streams close on return, which writes out what is still buffered; a module must be
    // complete on disk before it is loaded.
    out << in.rdbuf();
    return path;
}

// Whether the module at `path` is loaded in this process.
bool isResident(const std::string& path) {
    // RTLD_NOLOAD yields a handle only for a module that is already loaded. That handle counts as
    // a reference, so without the dlclose the probe itself would keep the module resident.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(SharedLibrary, NormalisationAppendsOutOnlyToAPlainLastComponent) {
    // ".out" is added when the part after the last slash is not empty and holds no dot. The dot in
    // "/c/lib.d/callbacks" belongs to a folder and does not count, while the trailing one in
    // "callbacks." does.
    static const struct {
        const char* path;
        const char* normalised;
    } cases[] = {
        {"", ""},
        {"/c/lib/callbacks", "/c/lib/callbacks.out"},
        {"/c/lib/callbacks.so", "/c/lib/callbacks.so"},
        {"/c/lib.d/", "/c/lib.d/"},
        {"/c/lib.d/callbacks", "/c/lib.d/callbacks.out"},
        {"callbacks", "callbacks.out"},
        {"callbacks.", "callbacks."},
        {".hidden", ".hidden"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(SharedLibrary::normalizePath(WStr(c.path))), c.normalised) << c.path;
        const SharedLibrary library(WStr(c.path), false, false);  // nothing of these exists
        EXPECT_EQ(narrow(library.path()), c.normalised) << c.path;
        EXPECT_FALSE(library.isLoaded()) << c.path;
    }
}

TEST(SharedLibrary, LoadsThePathWithOutAppendedAndFindsItsFunctions) {
    // Given without the suffix, so the load succeeds only if ".out" is added first. The two flags
    // must come back through option1 and option2.
    SharedLibrary library(WStr(fixtureStem().c_str()), true, false);
    EXPECT_EQ(narrow(library.path()), CORVANE_SHAREDLIB_FIXTURE);
    ASSERT_TRUE(library.isLoaded());
    EXPECT_TRUE(library.option1());
    EXPECT_FALSE(library.option2());

    // The lookup returns an untyped address; the cast has to match the fixture's signature. The
    // first name goes in narrow and the second wide, to cover both overloads.
    auto answer = reinterpret_cast<AnswerFunction>(library.getFunctionPointer(AStr(kAnswer), false));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto twice = reinterpret_cast<TwiceFunction>(library.getFunctionPointer(WStr(kTwice), true));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(21), 42);

    // The function pointers fetched above must not be called from here on, as their module may be
    // gone.
    library.unload();
    EXPECT_FALSE(library.isLoaded());
    library.unload();  // nothing left to unload
    // The object keeps its path across unload(), so load() takes no argument.
    library.load();
    EXPECT_TRUE(library.isLoaded());
}

// The system keeps a module whose symbols were looked up through the global
// scope, so unloading is shown on a copy nobody has looked into.
TEST(SharedLibrary, UnloadAndDestructionReleaseTheModule) {
    corvane_test::TempDir dir;
    const std::string copy = copyFixture(dir.path() + "unloaded.so");
    {
        SharedLibrary library(WStr(copy.c_str()), false, false);
        ASSERT_TRUE(library.isLoaded());
        EXPECT_TRUE(isResident(copy));
        library.unload();
        EXPECT_FALSE(library.isLoaded());
        EXPECT_FALSE(isResident(copy));
        // Loaded again so that the destructor at the end of the scope has a module to release.
        library.load();
        EXPECT_TRUE(isResident(copy));
    }
    EXPECT_FALSE(isResident(copy));
}

// A loaded object finds its own module's symbol even when an earlier module
// defines the same name; one that holds no module searches every module.
TEST(SharedLibrary, LookupStaysInsideTheLoadedModule) {
    corvane_test::TempDir dir;
    const std::string earlier = copyFixture(dir.path() + "earlier.so");
    const std::string own = copyFixture(dir.path() + "own.so");
    // Loaded first and kept for the whole test, so that a search through the modules would meet
    // its symbol before the one in `own`.
    SharedLibrary first(WStr(earlier.c_str()), false, false);
    ASSERT_TRUE(first.isLoaded());
    {
        SharedLibrary library(WStr(own.c_str()), false, false);
        ASSERT_TRUE(library.isLoaded());
        // dladdr tells which file an address belongs to; the two copies hold the same code, so the
        // function's result could not tell them apart.
        Dl_info info{};
        ASSERT_NE(dladdr(library.getFunctionPointer(AStr(kAnswer), false), &info), 0);
        EXPECT_EQ(std::string(info.dli_fname), own);
    }
    EXPECT_FALSE(isResident(own));

    // An empty path loads nothing, and with `own` gone the search has to end in `earlier`.
    SharedLibrary none(WStr(), false, false);
    EXPECT_FALSE(none.isLoaded());
    Dl_info info{};
    ASSERT_NE(dladdr(none.getFunctionPointer(AStr(kAnswer), false), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), earlier);
}

TEST(SharedLibrary, MissingSymbolIsNullWhenOptionalAndThrowsOtherwise) {
    SharedLibrary library(WStr(CORVANE_SHAREDLIB_FIXTURE), false, false);
    ASSERT_TRUE(library.isLoaded());
    EXPECT_EQ(library.getFunctionPointer(AStr("zemloNoModuleDefinesThis"), true), nullptr);
    EXPECT_EQ(library.getFunctionPointer(WStr("zemloNoModuleDefinesThis"), true), nullptr);
    try {
        library.getFunctionPointer(WStr("zemloNoModuleDefinesThis"), false);
        FAIL() << "no exception";
    } catch (const PosixError& error) {
        EXPECT_STREQ(error.what(), "SharedLibrary::getFunctionPointer failed");
        // dlsym reports through dlerror and not through errno, so the exception has no system code
        // to carry and both codes are 0.
        EXPECT_EQ(error.whatcode(), 0);
        EXPECT_EQ(error.getErrorCode(), 0u);
    }
}

TEST(SharedLibrary, MissingModuleLeavesItNotLoadedWithoutException) {
    corvane_test::TempDir dir;
    SharedLibrary library(WStr((dir.path() + "absent").c_str()), true, false);
    // The path is completed even though no such file exists.
    EXPECT_EQ(narrow(library.path()), dir.path() + "absent.out");
    EXPECT_FALSE(library.isLoaded());
    library.load();  // tries again, still nothing
    EXPECT_FALSE(library.isLoaded());
}

TEST(SharedLibrary, PathWithADotInItsNameIsUsedUnchanged) {
    corvane_test::TempDir dir;
    const std::string copy = copyFixture(dir.path() + "fixture.so");
    // The ".so" already puts a dot in the last component, so nothing may be appended. The flags
    // are set the other way round than in the loading test.
    SharedLibrary library(WStr(copy.c_str()), false, true);
    EXPECT_EQ(narrow(library.path()), copy);
    ASSERT_TRUE(library.isLoaded());
    auto answer = reinterpret_cast<AnswerFunction>(library.getFunctionPointer(AStr(kAnswer), false));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

}  // namespace
