// One SQLite per process: WebKitGTK brings Debian's libsqlite3 along, but every library looks
// SQLite's functions up in the global scope, where this program's exported copy (the engine's
// encrypting build) comes first. Two copies would each keep their own POSIX lock table and
// break each other's locks on a shared file.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

TEST(OneSqlite, WebKitBindsToTheEnginesSqlite) {
    void* debian = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(debian, nullptr) << "WebKit's own libsqlite3 should be loaded with this program";
    using Version = const char* (*)();
    const auto global = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, "sqlite3_libversion"));
    const auto theirs = reinterpret_cast<Version>(dlsym(debian, "sqlite3_libversion"));
    ASSERT_NE(global, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(global, theirs);
    EXPECT_STREQ(global(), "3.53.4");

    // The global definition is the program's own, and the cipher API is there with it.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(global), &info), 0);
    EXPECT_EQ(std::filesystem::canonical(info.dli_fname),
              std::filesystem::canonical("/proc/self/exe"));
    EXPECT_NE(dlsym(RTLD_DEFAULT, "sqlite3mc_config"), nullptr);
    for (const char* name : {"sqlite3_open_v2", "sqlite3_prepare_v2", "sqlite3_step"}) {
        Dl_info where{};
        ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, name), &where), 0) << name;
        EXPECT_EQ(std::filesystem::canonical(where.dli_fname),
                  std::filesystem::canonical("/proc/self/exe"))
            << name;
    }
    dlclose(debian);
}
