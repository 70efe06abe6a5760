/*
 * Checks the hashing helpers against fixed expected bytes: truncated_hash of the three bytes "abc"
 * must equal the first sixteen bytes of their SHA-256, and the name hash Destination computes for
 * an app name with two aspects is checked before being fed back into truncated_hash.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillomer_core/crypto/hashes.hpp"
#include "quillomer_core/destination.hpp"

namespace quillomer_core {
namespace {

using ::testing::ElementsAre;

TEST(Hashes, TruncatedHashIsTheFirstSixteenBytesOfSha256) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_THAT(crypto::truncated_hash(abc), ElementsAre(0xBA, 0x78, 0x16, 0xBF, 0x8F, 0x01, 0xCF, 0xEA, 0x41,
                                                       0x41, 0x40, 0xDE, 0x5D, 0xAE, 0x22, 0x23));
}

TEST(Hashes, PathRequestDestination) {
  const auto name = Destination::compute_name_hash("rnstransport", {"path", "request"});
  EXPECT_THAT(name, ElementsAre(0x79, 0x26, 0xBB, 0xE7, 0xDD, 0x7F, 0x9A, 0xBA, 0x88, 0xB0));
  EXPECT_THAT(crypto::truncated_hash(name), ElementsAre(0x6B, 0x9F, 0x66, 0x01, 0x4D, 0x98, 0x53, 0xFA, 0xAB,
                                                        0x22, 0x0F, 0xBA, 0x47, 0xD0, 0x27, 0x61));
}

}  // namespace
}  // namespace quillomer_core
