// Threads build their settings objects from the settings the main thread read
// once, not from the file again.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/runtime/px_settings_file.h"
#include "server/runtime/px_tenantConfig.h"

namespace {

TEST(SharedSettings, TheDefaultObjectTakesTheSharedSettingsInsteadOfTheFile) {
  ASSERT_FALSE(std::filesystem::exists(px_tenantConfig::m_settingFileName));
  EXPECT_THROW(px_tenantConfig{}, std::runtime_error);  // no file, nothing shared yet
  px_serverSettings settings;
  settings.work_port = 7123;
  settings.thread_count = 3;
  px_tenantConfig::shareSettings(settings);
  const px_tenantConfig config;
  EXPECT_EQ(config.workPort(), 7123);
  EXPECT_EQ(config.threadCount(), 3);
  EXPECT_TRUE(config.tenants().empty());
}

}  // namespace
