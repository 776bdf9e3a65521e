// PartyMap and the text forms of party-id lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/error.hpp"
#include "velto-mpc-infra/party_map.hpp"

namespace velto {
namespace party_map_test {

// PartyId::unchecked skips any range check, so the tests can build ids from any 16-bit value.
PartyId pid(std::uint16_t v) { return PartyId::unchecked(v); }

// Collects the ids in iteration order as plain numbers, so the order can be compared with a vector
// literal.
std::vector<std::uint16_t> ids_of(const PartyMap<std::string>& m) {
  std::vector<std::uint16_t> out;
  for (const auto& [id, v] : m) out.push_back(id.value());
  return out;
}

TEST(PartyMapTest, InsertKeepsOrderAndReplacesExistingValues) {
  PartyMap<std::string> m;
  m.insert(pid(4), "d");
  m.insert(pid(1), "a");
  m.insert(pid(3), "c");
  // Ids inserted as 4, 1, 3 come back as 1, 3, 4: entries are kept in ascending id order, not
  // insertion order.
  EXPECT_EQ(ids_of(m), (std::vector<std::uint16_t>{1, 3, 4}));
  // Inserting id 3 again replaces its value in place, so the size stays 3.
  m.insert(pid(3), "C");
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(pid(3)), "C");
  // find reports an absent id with null, whereas at treats the same lookup as a panic.
  EXPECT_EQ(m.find(pid(2)), nullptr);
}

TEST(PartyMapTest, LookupOfAnAbsentIdIsABug) {
  PartyMap<std::string> m;
  m.insert(pid(1), "a");
  try {
    (void)m.at(pid(2));
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "no entry found for key");
  }
}

TEST(PartyMapTest, FilterTakesAscendingSubsetsSkippingOwnId) {
  PartyMap<std::string> m;
  for (std::uint16_t id : {1, 2, 4}) m.insert(pid(id), std::to_string(id));
  const std::vector<PartyId> wanted{pid(1), pid(2), pid(4)};
  // The own id 2 is skipped even though the map holds it, so only the entries for 1 and 4 come
  // back, in order.
  auto got = m.filter(wanted, pid(2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].get().second, "1");
  EXPECT_EQ(got[1].get().second, "4");

  struct Bad {
    std::vector<PartyId> ids;
  };
  // Each list breaks one rule: descending order, an id the map lacks, and a repeated id. Own id 9
  // is in none of them, so skipping plays no part.
  const Bad bad[] = {{{pid(4), pid(2)}}, {{pid(3)}}, {{pid(1), pid(1)}}};
  for (const auto& b : bad) {
    try {
      (void)m.filter(b.ids, pid(9));
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "Expected `filter` ids to be ordered and a subset of map");
    }
  }
}

TEST(PartyIdText, SingleListAndMultiLineForms) {
  EXPECT_EQ(pid(7).debug(), "PartyId(7)");
  const std::vector<PartyId> two{pid(1), pid(2)};
  EXPECT_EQ(debug_party_list(two), "[PartyId(1), PartyId(2)]");
  // The multi-line form puts each id on its own line, indented four spaces, with a trailing comma.
  EXPECT_EQ(debug_party_list(two, true), "[\n    PartyId(1),\n    PartyId(2),\n]");
  EXPECT_EQ(debug_party_list({}), "[]");
}

}  // namespace party_map_test
}  // namespace velto
