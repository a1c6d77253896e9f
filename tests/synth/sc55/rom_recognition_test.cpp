// Which of the user's files are the five SC-55 dumps: recognition by digest
// against an identity the test supplies, and how the front files them.
#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/rom_identity.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Five small stand-in dumps and an identity that knows them.
struct StandIns {
  Bytes dumps[5];
  sc55::rom::Identity identity{};
  StandIns() {
    for (int slot = 0; slot < 5; ++slot) {
      dumps[slot] = Bytes(100 + slot, uint8_t(0x30 + slot));
      identity.dumps[slot] = sha256::digest(dumps[slot]);
    }
  }
};

TEST(Sc55Recognition, EachSlotIsFoundByItsDigestAndNothingElse) {
  const StandIns s;
  for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(sc55::rom::recognise(s.dumps[slot], s.identity), slot);
  Bytes changed = s.dumps[3];
  changed.back() ^= 1;
  EXPECT_EQ(sc55::rom::recognise(changed, s.identity), -1);
  EXPECT_EQ(sc55::rom::recognise(Bytes{}, s.identity), -1);
  // The shipped identity knows no dump yet.
  EXPECT_EQ(sc55::rom::recognise(s.dumps[0], sc55::rom::v121), -1);
}

TEST(Sc55Recognition, ADumpOverOneMebibyteIsRefusedWithoutHashing) {
  // An identity holding the digest of the oversized dump still refuses it.
  const Bytes big(1048577, 0x11);
  sc55::rom::Identity identity{};
  identity.dumps[2] = sha256::digest(big);
  EXPECT_EQ(sc55::rom::recognise(big, identity), -1);
  const Bytes largest(1048576, 0x11);
  identity.dumps[3] = sha256::digest(largest);
  EXPECT_EQ(sc55::rom::recognise(largest, identity), 3);
}

TEST(Sc55Front, AddRomFilesKnownDumpsAndLeavesTheRestWithTheCaller) {
  const StandIns s;
  gs55::Roms roms;
  struct Offer {
    Bytes bytes;
    bool taken;
  };
  Bytes unknown(100, 0x99);
  Offer offers[] = {{s.dumps[1], true}, {unknown, false}, {Bytes{}, false}, {s.dumps[4], true}};
  for (Offer& offer : offers) {
    const Bytes before = offer.bytes;
    EXPECT_EQ(gs55::detail::add_rom(roms, std::move(offer.bytes), s.identity), offer.taken);
    if (offer.taken) {
      EXPECT_TRUE(offer.bytes.empty()) << "the dump was moved into its slot";
    } else {
      EXPECT_EQ(offer.bytes, before) << "a refused file stays with the caller";
    }
  }
  EXPECT_EQ(roms.slots[1], s.dumps[1]);
  EXPECT_EQ(roms.slots[4], s.dumps[4]);
  for (int slot : {0, 2, 3}) EXPECT_TRUE(roms.slots[slot].empty()) << slot;

  // The same dump again replaces itself.
  Bytes again = s.dumps[1];
  EXPECT_TRUE(gs55::detail::add_rom(roms, std::move(again), s.identity));
  EXPECT_EQ(roms.slots[1], s.dumps[1]);
  // The public front knows no dump in this build.
  Bytes real = s.dumps[0];
  EXPECT_FALSE(gs55::add_rom(roms, std::move(real)));
  EXPECT_TRUE(roms.slots[0].empty());
}

TEST(Sc55Front, CreateWithAnEmptySlotNamesWhatItLooksFor) {
  const StandIns s;
  for (int missing = 0; missing < 5; ++missing) {
    gs55::Roms roms;
    for (int slot = 0; slot < 5; ++slot) {
      if (slot != missing) roms.slots[slot] = s.dumps[slot];
    }
    const char* error = "";
    EXPECT_FALSE(gs55::detail::create(std::move(roms), error, nullptr, s.identity));
    EXPECT_STREQ(error, "SC-55 v1.21 ROMs not found (5 files, recognized by content)");
    EXPECT_EQ(roms.slots[(missing + 1) % 5], s.dumps[(missing + 1) % 5]) << "the ROMs stay with the caller";
    EXPECT_FALSE(gs55::has_roms());
  }
}

}  // namespace
