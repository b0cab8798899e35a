// Reading back what is published: signed manifests and the presence of their bundles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "publish/report.h"
#include "release/manifest.h"

// Reads path and path + ".sig", checks the signature with pub, parses the manifest.
// 0 loaded into m; 1 not (reported; m holds nothing).
int manifest_load_signed(const std::string& path, const uint8_t pub[32], manifest* m, publish_report* r);

// Each bundle of m must be in tree/bundles with the size that m records. ok (may be null) gets
// one flag per bundle. True when all are there.
bool bundles_present(const std::string& tree, const manifest* m, std::vector<uint8_t>* ok, publish_report* r);
