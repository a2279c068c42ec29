/*
 * Checks internal::load_module on each outcome it can give. A module of this build is taken, and
 * the record it logs on entry reaches this program's logger through platform::log::Capture.
 * Modules of another build or without an identity are refused with the build message, one without
 * an entry point with the not-the-dialog message, and a missing or unloadable file gives the
 * system's reason. Error texts are compared whole, so these tests follow the loader's exact
 * wording.
 */
#include "tavrin_windows/internal/config_dialog_loader.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavrin_windows::config_dialog {
namespace {

namespace fs = std::filesystem;

TEST(ConfigDialogLoader, TakesTheModuleOfThisBuildWhoseRecordsGoToTheProgramsLogger) {
    platform::log::Capture capture;
    const auto module = internal::load_module(TAVRIN_DIALOG_MODULE);
    ASSERT_TRUE(module) << module.error();
    EXPECT_NE((*module)->show_settings_dialog, nullptr);
    // The module's record of its loading reached this program's logger.
    const auto records = capture.records();
    // Exactly one record is expected, so any other logging during the entry call fails this test.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, platform::log::Level::Debug);
    EXPECT_EQ(records[0].target, "tavrin_windows::config_dialog");
    EXPECT_TRUE(records[0].message.starts_with("Settings dialog module of build ")) << records[0].message;
}

TEST(ConfigDialogLoader, RefusesAModuleOfAnotherBuildWithoutCallingIt) {
    // The stand-in's entry point would end the test.
    EXPECT_EQ(internal::load_module(TAVRIN_DIALOG_OTHER_BUILD).error(),
              std::string(TAVRIN_DIALOG_OTHER_BUILD) + " is the settings dialog of another build of this program");
    // A module with no identity gets the same text as one with a wrong identity, because the
    // loader treats a null build symbol and a mismatch in one check.
    EXPECT_EQ(internal::load_module(TAVRIN_DIALOG_NO_BUILD).error(),
              std::string(TAVRIN_DIALOG_NO_BUILD) + " is the settings dialog of another build of this program");
}

TEST(ConfigDialogLoader, RefusesAModuleWithoutAnEntryPoint) {
    EXPECT_EQ(internal::load_module(TAVRIN_DIALOG_NO_ENTRY).error(),
              std::string(TAVRIN_DIALOG_NO_ENTRY) + " is not the settings dialog of this program");
}

TEST(ConfigDialogLoader, SaysWhenThereIsNoModule) {
    const fs::path missing = fs::path(TAVRIN_DIALOG_MODULE).parent_path() / "no_such_config_dialog.so";
    EXPECT_EQ(internal::load_module(missing).error(),
              missing.string() + ": cannot open shared object file: No such file or directory");
}

TEST(ConfigDialogLoader, GivesTheSystemsReasonForAFileItCannotLoad) {
    // A file that is there but no shared object.
    const fs::path here = fs::path(::testing::TempDir()) / "not_a_module.so";
    { std::ofstream(here) << "not a module"; }
    const auto module = internal::load_module(here);
    // The file is removed before the assertions, so a failing ASSERT_FALSE, which returns early,
    // does not leave it behind in the temp folder.
    fs::remove(here);
    ASSERT_FALSE(module);
    // Only the prefix is checked; the rest is dlerror's text, which the loader passes on
    // unchanged.
    EXPECT_TRUE(module.error().starts_with(here.string() + ": ")) << module.error();
}

}  // namespace
}  // namespace tavrin_windows::config_dialog
