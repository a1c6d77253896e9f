// The digests and layouts of the real dumps. Rows are kept in the order and
// form in which the dumps are catalogued, so each can be checked by eye.
#include "synth/cm64/rom_identity.h"

namespace cm64sim {

namespace {

constexpr Digest digest(const char (&hex)[65]) { return digestFromHex(hex); }

// Layout entries (rows, in LayoutEntry order) of the CM-32L control ROM and
// the MT-32 versions v1.07, v1.06, v1.05, v1.04 and "Blue Ridge" (columns).
constexpr uint32_t kLayoutTable[kLayoutEntries][6] = {
    {0x3CDA, 0x6748, 0x6748, 0x6748, 0x1471, 0x674E},  // 0 masterAttenAt
    {0x3D3F, 0, 0, 0, 0, 0},  // 1 volumeDutyAt
    {0x39EE, 0, 0, 0, 0, 0},  // 2 reverbSwitchBitsAt
    {0x17BE, 0x6680, 0x6680, 0x6680, 0x6680, 0x6686},  // 3 panBitsAt
    {0x16F8, 0x662A, 0x662A, 0x662A, 0x662A, 0x6630},  // 4 keyFollowIndexAt
    {0x16D6, 0x6608, 0x6608, 0x6608, 0x6608, 0x660E},  // 5 keyFollowScaleAt
    {0x1709, 0x663B, 0x663B, 0x663B, 0x663B, 0x6641},  // 6 tvfBiasScaleAt
    {0x1718, 0x664A, 0x664A, 0x664A, 0x664A, 0x6650},  // 7 tvaBiasScaleAt
    {0x17DC, 0x669E, 0x669E, 0x669E, 0x669E, 0x66A4},  // 8 structureFlagsAt
    {0x17F6, 0x66B8, 0x66B8, 0x66B8, 0x66B8, 0x66BE},  // 9 partialCountByMuteAt
    {0x3CC2, 0x6668, 0x6668, 0x6668, 0x6668, 0x666E},  // 10 semitonePitchAt
    {0x17AE, 0x6658, 0x6658, 0x6658, 0x6658, 0x665E},  // 11 pitchEnvTimeAt
    {0x48FF, 0x51F4, 0x521C, 0x520A, 0x520A, 0x5228},  // 12 timbreMaxAt
    {0x48E8, 0x5258, 0x5280, 0x526E, 0x526E, 0x528C},  // 13 systemMaxAt
    {0x48CF, 0x5248, 0x5270, 0x525E, 0x525E, 0x527C},  // 14 patchMaxAt
    {0x48CB, 0x523C, 0x5264, 0x5252, 0x5252, 0x5270},  // 15 rhythmMaxAt
    {0x4F93, 0x57B1, 0x57D9, 0x57C7, 0x57C7, 0x57E5},  // 16 defaultReserveAt
    {0x4FAE, 0x57CC, 0x57F4, 0x57E2, 0x57E2, 0x5800},  // 17 defaultPanpotAt
    {0x4F9C, 0x57BA, 0x57E2, 0x57D0, 0x57D0, 0x57EE},  // 18 defaultTimbreAt
    {0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000},  // 19 timbreBankA
    {0x8000, 0, 0, 0, 0, 0},  // 20 timbreBankABase
    {0x8080, 0xC000, 0xC000, 0xC000, 0xC000, 0xC000},  // 21 timbreBankB
    {0x8000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000},  // 22 timbreBankBBase
    {1, 0, 0, 0, 0, 0},  // 23 timbresPacked
    {0x8500, 0x3200, 0x3200, 0x3200, 0x3200, 0x3200},  // 24 rhythmTimbreTable
    {64, 30, 30, 30, 30, 30},  // 25 rhythmTimbreCount
    {0x8100, 0x3000, 0x3000, 0x3000, 0x3000, 0x3000},  // 26 pcmTable
    {256, 128, 128, 128, 128, 128},  // 27 pcmCount
    {0x8580, 0x73FE, 0x7414, 0x7414, 0x73A6, 0x741C},  // 28 rhythmSetupTable
    {85, 64, 64, 64, 64, 64},  // 29 rhythmSetupCount
};

constexpr RomLayout layoutColumn(int column) {
  RomLayout layout{};
  for (int entry = 0; entry < kLayoutEntries; ++entry) layout[size_t(entry)] = kLayoutTable[entry][column];
  return layout;
}

}  // namespace

namespace detail {

// Role, pair (kWhole or 0-6) and half of every known image, by rank.
constexpr std::array<KnownRom, kKnownRomCount> kKnownRoms = {{
    {digest("08d68695e5bff6bbcbb751d6e4453db9f5ead0b5f41e86480798a04376dfe090"), 0, kWhole, 0},  // 0: CM-32L control ROM
    {digest("a4e146bfad60bdb47738b8b53292d16c612ef8edcfe710ee40ca69618421bd82"), 2, kWhole, 0},  // 1: CM-32L reverb ROM
    {digest("d9164063f293410cf33f2f64cdcea6893b44723fe41938e07ec9aef58b406238"), 1, 1, 0},  // 2: first 512 KiB of the CM-32L PCM ROM
    {digest("5ed28de779c05b35e456cc95bdd4f520ea1b8d3079c6809fd49ae061fee9f763"), 1, 1, 1},  // 3: last 512 KiB of the CM-32L PCM ROM
    {digest("0dc50190bb7ea3fb212c970346b771a511772b528801e7eda6d27efda8c40698"), 1, kWhole, 0},  // 4: CM-32L PCM ROM, 1 MiB
    {digest("0e65ff79230b314ceb13688060ff6ae27db8c78e2674db277ecd9c7c9724db21"), 3, kWhole, 0},  // 5: CM-32P program ROM
    {digest("51eaac7ced70519d7f7c3461872c17614aa6dfdc88e7ab5a31ab488a6a1d449a"), 4, kWhole, 0},  // 6: CM-32P wave ROM ic18
    {digest("6072c44916bfd68eeacb5f7a2ea0e5f7d7e33ee2c4326c563c3bf55af9f03c73"), 5, kWhole, 0},  // 7: CM-32P wave ROM ic19
    {digest("3e5f6cc5ae5a18e69fac7170f30ef11b84280ece454c83b93d63b948fff9ac59"), 6, kWhole, 0},  // 8: CM-32P wave ROM ic20
    {digest("990d5bb6b6dd1ba74a009ee4712beb5cecc97b11ee63dfd78c26babd0f8e5b53"), 1, 0, 0},  // 9: first piece of pair 0
    {digest("95f312aee6f359b844776c6a18d9e5ae728d295a1bd256b0a5339b58b3852899"), 1, 0, 1},  // 10: second piece of pair 0
    {digest("8ec50a524dde9c39479550ca204b5803ea4dce0bc668152983ad7f3914c2c63f"), 9, kWhole, 0},  // 11: MT-32 reverb ROM
    {digest("a73a06c23ed38370e58a11fb1b86f7ea4c547061a60d7aa62bae446235fd2dff"), 7, kWhole, 0},  // 12: MT-32 control ROM v1.07
    {digest("967d2e3c782d87015b4a0b08348baf6bef9ad7fa7fb0d2e35d83b3158850bafd"), 7, 2, 0},  // 13: v1.07, even bytes
    {digest("f2889cdd5e8dce2989d0a63628480191eba50aa46e3ee349fcc4926045ebaf91"), 7, 2, 1},  // 14: v1.07, odd bytes
    {digest("1942ad350727dad28f986f89f473e5fb86b17aabf9c9b91fd1382ad6767b83a6"), 7, kWhole, 0},  // 15: MT-32 control ROM v1.06
    {digest("17d9b8b65b92ed73a4608247858f3ffefe901934df4e14783993e49238cdc675"), 7, 3, 0},  // 16: v1.06, even bytes
    {digest("5be9dba23bebfe4b342d2b086ed5fddca1e7436eb4900b3e4e8fdd7064490c22"), 7, 3, 1},  // 17: v1.06, odd bytes
    {digest("a476d2f8273c06ffba54f6c828eb8184b44d89a6aed38a26dfd9096a2c8cc11a"), 7, kWhole, 0},  // 18: MT-32 control ROM v1.05
    {digest("886433723e396c01efb5844d4edfa9caa419240a03dec2153f075048d79f3129"), 7, 4, 0},  // 19: v1.05, even bytes
    {digest("4d1a74c385abb7e2a1868c9ca1720702d1959ef60376b1f4aa3b9effac5a9c87"), 7, 4, 1},  // 20: v1.05, odd bytes
    {digest("c0ea149eaadc48049572ec429e45f90ab1bb75f1ed07000c636fc0124b64da23"), 7, kWhole, 0},  // 21: MT-32 control ROM v1.04
    {digest("70fe51fef3ef16fac12f014f5c03e5cb69d9819d7568322459d9b08c675be78a"), 7, 5, 0},  // 22: v1.04, even bytes
    {digest("4ed69cdcb5a575f869f55f0751a14da7c9d31b3a6720b91c203ba7029d6cde84"), 7, 5, 1},  // 23: v1.04, odd bytes
    {digest("c088c026ad99e13204ac4aa157052f443c52424cbd6394a82abd60bab4c34b91"), 7, kWhole, 0},  // 24: MT-32 control ROM "Blue Ridge"
    {digest("6416f335c596d853d6bb773fcdd2f575e291b57aa382092b375ba5bd1f3d8108"), 7, 6, 0},  // 25: "Blue Ridge", even bytes
    {digest("9da6e3f5f81915b4956ca4c9398589419b2b82d7a11ff8baae821e22566b85b2"), 7, 6, 1},  // 26: "Blue Ridge", odd bytes
}};

}  // namespace detail

constexpr RomLayout kCm32l = layoutColumn(0);

namespace {

struct VersionDigests {
  const char* name;
  Digest digest;
  std::array<Digest, 2> halfDigests;
};

// Whole image, then the byte-interleaved chips (even bytes, odd bytes).
constexpr VersionDigests kVersionDigests[kMt32VersionCount] = {
    {"v1.07", digest("a73a06c23ed38370e58a11fb1b86f7ea4c547061a60d7aa62bae446235fd2dff"),
     {digest("967d2e3c782d87015b4a0b08348baf6bef9ad7fa7fb0d2e35d83b3158850bafd"), digest("f2889cdd5e8dce2989d0a63628480191eba50aa46e3ee349fcc4926045ebaf91")}},
    {"v1.06", digest("1942ad350727dad28f986f89f473e5fb86b17aabf9c9b91fd1382ad6767b83a6"),
     {digest("17d9b8b65b92ed73a4608247858f3ffefe901934df4e14783993e49238cdc675"), digest("5be9dba23bebfe4b342d2b086ed5fddca1e7436eb4900b3e4e8fdd7064490c22")}},
    {"v1.05", digest("a476d2f8273c06ffba54f6c828eb8184b44d89a6aed38a26dfd9096a2c8cc11a"),
     {digest("886433723e396c01efb5844d4edfa9caa419240a03dec2153f075048d79f3129"), digest("4d1a74c385abb7e2a1868c9ca1720702d1959ef60376b1f4aa3b9effac5a9c87")}},
    {"v1.04", digest("c0ea149eaadc48049572ec429e45f90ab1bb75f1ed07000c636fc0124b64da23"),
     {digest("70fe51fef3ef16fac12f014f5c03e5cb69d9819d7568322459d9b08c675be78a"), digest("4ed69cdcb5a575f869f55f0751a14da7c9d31b3a6720b91c203ba7029d6cde84")}},
    {"Blue Ridge", digest("c088c026ad99e13204ac4aa157052f443c52424cbd6394a82abd60bab4c34b91"),
     {digest("6416f335c596d853d6bb773fcdd2f575e291b57aa382092b375ba5bd1f3d8108"), digest("9da6e3f5f81915b4956ca4c9398589419b2b82d7a11ff8baae821e22566b85b2")}},
};

constexpr Mt32Version version(int row) {
  return {kVersionDigests[row].name, kVersionDigests[row].digest, kVersionDigests[row].halfDigests,
          layoutColumn(row + 1)};
}

}  // namespace

constexpr std::array<Mt32Version, kMt32VersionCount> kMt32Versions = {
    {version(0), version(1), version(2), version(3), version(4)}};

namespace pcm::detail {

constexpr std::array<Digest, kKnownCardCount> kKnownCards = {{
    digest("32b55136e9f89c1a9d16ee34ef97d289f5f8de8d58def1320c8039da7df52dbc"),  // 0
    digest("43cbbad92355b6e4f790ad8bbcf56f5f28ed8b9d0bc875cd82a943887455ea8a"),  // 1
    digest("5dc681376e1e3054e142e233234e81fdd38b87aca8e88b4d2c879add490d6688"),  // 2
    digest("dbaa4cdaabf9d96a263a8e0893ff01ba5da64af9a0b9b642e391112aebfcd2fd"),  // 3
    digest("3e608e29086653b2afb49508beb8206e921265c9e6db435a7e0559587534026e"),  // 4
    digest("b88c132d5b2e26c7e2e1f18eea191540af74c6d93982f303c4bebe9f571aaebc"),  // 5
    digest("96045283839637185c0ba34548a74155ef4ec685968c848f5e0e1592ed0fb210"),  // 6
    digest("c28f7840475d6fa0223862bc8994c06fd8f64d7b79a7921910c55ce1275ef389"),  // 7
    digest("ce91972b12abf353e6d13f9e088cce1e12afde66ca6cee40090a84fda346f537"),  // 8
    digest("8e24a06055c02205180101fb90a4c56843544b108591dfb633ee021b9d50c24e"),  // 9
    digest("e256a594833c65980d9f443182e42422141e33fa363a04a4cafafa35dd608377"),  // 10
    digest("fe8eb62e08e70048a0a8b225eb765df3a8afef4f5bbf1fac3e1eaa997aa33a53"),  // 11
    digest("c964b871570ea2792154c4e3aa52b390cf7a0d580aa8c7bc206e8a7ca21e1602"),  // 12
    digest("225f2847f1893c6b33f40ffd1e3d5ef929b044472c6f32deaf18772054b08b24"),  // 13
    digest("6e4b1992a8fd2f36d93c63945d1c48de6b670b5b9136ec3163db9b1c9a5ad934"),  // 14
    digest("cccd67e853e9816170d0af2760ef568e5eb1d177816300002f6302896679af52"),  // 15
    digest("fa1560abc65f76a6eba0074a0092891347841fdbf8257dc89ba0f2ca15e5d30b"),  // 16
    digest("f6d4df088a74355f72a8ce7c2252bb0c646008740ff622b1d0153196945371ff"),  // 17
    digest("cb390846e4af8884684413a1b18dab70178cf1627adc75eb4d8310966ee5460f"),  // 18
}};

}  // namespace pcm::detail

namespace {
constexpr RomIdentity kBuiltIn{detail::kKnownRoms, kMt32Versions, pcm::detail::kKnownCards};
}  // namespace

const RomIdentity& builtInIdentity() { return kBuiltIn; }

}  // namespace cm64sim
