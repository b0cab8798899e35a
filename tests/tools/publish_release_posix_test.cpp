// Names a POSIX file system holds but Windows cannot: a publisher on Linux must not ship them.
#include <gtest/gtest.h>

#include "publish_fixture.h"

TEST(PublishReleasePosix, NamesWindowsCannotHoldAreRefused) {
  pub_expect_refused({"ok.txt", "a<b.txt"}, "a<b.txt", true);
  pub_expect_refused({"what?.txt"}, "what?.txt", true);
  pub_expect_refused({"back\\slash"}, "back\\slash", true);
  pub_expect_refused({"Data/CON.txt"}, "Data/CON.txt", true);
  pub_expect_refused({"Data/aux"}, "Data/aux", true);
  pub_expect_refused({"name."}, "name.", true);
  pub_expect_refused({"trailing /x"}, "trailing ", true);
  pub_expect_refused({"a.txt", "A.txt"}, "a.txt: differs from 'A.txt'", true);
  pub_expect_refused({"Data/x.pak", "data/y.pak"}, "data/y.pak: differs from 'Data'", true);
  pub_expect_refused({"bad\x01name"}, "bad\x01name", true);
  pub_expect_refused({"\xff.bin"}, "\xff.bin", true);
}
