/*
 * Checks on POSIX that key_save leaves the key file readable and writable by its owner only (mode
 * 0600), both when it creates the file and when force replaces it, even with the umask cleared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "publish/keys.h"
#include "publish_fixture.h"
#include "support/temp_dir.h"

TEST(PublishKeysPosix, SecretKeyIsPrivateWhetherNewOrReplaced) {
  temp_dir t;
  publish_key k = pub_key();
  std::string err;
  mode_t old = umask(0);   // the mode must not depend on a lenient umask
  int first = key_save((t / "k.key").c_str(), &k, false, &err);
  struct stat st{};
  stat((t / "k.key").c_str(), &st);
  mode_t mode_new = st.st_mode & 0777;
  int second = key_save((t / "k.key").c_str(), &k, true, &err);
  stat((t / "k.key").c_str(), &st);
  umask(old);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(mode_new, 0600u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
