/*
 * Gathers every insertion type's descriptor into one table that the rest of the synth reaches only
 * through insertionTypes(). Each type header is included so that its kType is visible here, and
 * kTypes holds a pointer to each of them in ascending order of the two-byte type numbers in the
 * header names, from 00 00 Thru up to 11 08 PH AutoWah: 65 entries in all. The array sits in an
 * unnamed namespace, so no other unit can name it directly. Because each entry is only the address
 * of a descriptor with static storage, the table needs no code to run before its first use. Adding
 * a type takes both an include and an entry in kTypes. The entry must go in its place in that
 * order, since the position of each descriptor is its index in the registry. Entry 0 must stay
 * Thru, which the header names as the fallback for any request that matches no type.
 */
#include "synth/sc88pro/insertion/insertion_registry.h"

#include "synth/sc88pro/insertion/types/insertion_type_0000_Thru.h"
#include "synth/sc88pro/insertion/types/insertion_type_0100_Stereo_EQ.h"
#include "synth/sc88pro/insertion/types/insertion_type_0101_Spectrum.h"
#include "synth/sc88pro/insertion/types/insertion_type_0102_Enhancer.h"
#include "synth/sc88pro/insertion/types/insertion_type_0103_Humanizer.h"
#include "synth/sc88pro/insertion/types/insertion_type_0110_Overdrive.h"
#include "synth/sc88pro/insertion/types/insertion_type_0111_Distortion.h"
#include "synth/sc88pro/insertion/types/insertion_type_0120_Phaser.h"
#include "synth/sc88pro/insertion/types/insertion_type_0121_Auto_Wah.h"
#include "synth/sc88pro/insertion/types/insertion_type_0122_Rotary.h"
#include "synth/sc88pro/insertion/types/insertion_type_0123_StereoFlanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0124_Step_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0125_Tremolo.h"
#include "synth/sc88pro/insertion/types/insertion_type_0126_Auto_Pan.h"
#include "synth/sc88pro/insertion/types/insertion_type_0130_Compressor.h"
#include "synth/sc88pro/insertion/types/insertion_type_0131_Limiter.h"
#include "synth/sc88pro/insertion/types/insertion_type_0140_Hexa_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0141_TremoloChorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0142_Stereo_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0143_Space_D.h"
#include "synth/sc88pro/insertion/types/insertion_type_0144_3D_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0150_Stereo_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0151_Mod_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0152_3_Tap_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0153_4_Tap_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0154_Tm_Ctrl_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0155_Reverb.h"
#include "synth/sc88pro/insertion/types/insertion_type_0156_Gate_Reverb.h"
#include "synth/sc88pro/insertion/types/insertion_type_0157_3D_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0160_2PitchShifter.h"
#include "synth/sc88pro/insertion/types/insertion_type_0161_Fb_P_Shifter.h"
#include "synth/sc88pro/insertion/types/insertion_type_0170_3D_Auto.h"
#include "synth/sc88pro/insertion/types/insertion_type_0171_3D_Manual.h"
#include "synth/sc88pro/insertion/types/insertion_type_0172_Lo_Fi_1.h"
#include "synth/sc88pro/insertion/types/insertion_type_0173_Lo_Fi_2.h"
#include "synth/sc88pro/insertion/types/insertion_type_0200_OD_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0201_OD_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0202_OD_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0203_DS_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0204_DS_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0205_DS_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0207_EH_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0208_EH_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_0209_Cho_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_020a_FL_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_020b_Cho_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_0300_Rotary_Multi.h"
#include "synth/sc88pro/insertion/types/insertion_type_0400_GTR_Multi_1.h"
#include "synth/sc88pro/insertion/types/insertion_type_0401_GTR_Multi_2.h"
#include "synth/sc88pro/insertion/types/insertion_type_0402_GTR_Multi_3.h"
#include "synth/sc88pro/insertion/types/insertion_type_0403_CleanGtMulti1.h"
#include "synth/sc88pro/insertion/types/insertion_type_0404_CleanGtMulti2.h"
#include "synth/sc88pro/insertion/types/insertion_type_0405_Bass_Multi.h"
#include "synth/sc88pro/insertion/types/insertion_type_0406_Rhodes_Multi.h"
#include "synth/sc88pro/insertion/types/insertion_type_0500_KeyboardMulti.h"
#include "synth/sc88pro/insertion/types/insertion_type_1100_Cho_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_1101_FL_Delay.h"
#include "synth/sc88pro/insertion/types/insertion_type_1102_Cho_Flanger.h"
#include "synth/sc88pro/insertion/types/insertion_type_1103_OD1_OD2.h"
#include "synth/sc88pro/insertion/types/insertion_type_1104_OD_Rotary.h"
#include "synth/sc88pro/insertion/types/insertion_type_1105_OD_Phaser.h"
#include "synth/sc88pro/insertion/types/insertion_type_1106_OD_AutoWah.h"
#include "synth/sc88pro/insertion/types/insertion_type_1107_PH_Rotary.h"
#include "synth/sc88pro/insertion/types/insertion_type_1108_PH_AutoWah.h"

namespace gs88 {

namespace {

// GS order; entry 0 is the fallback. Each type unit adds its descriptor here.
const InsertionType* const kTypes[] = {
    &insertion_types::type_0000_Thru::kType,
    &insertion_types::type_0100_Stereo_EQ::kType,
    &insertion_types::type_0101_Spectrum::kType,
    &insertion_types::type_0102_Enhancer::kType,
    &insertion_types::type_0103_Humanizer::kType,
    &insertion_types::type_0110_Overdrive::kType,
    &insertion_types::type_0111_Distortion::kType,
    &insertion_types::type_0120_Phaser::kType,
    &insertion_types::type_0121_Auto_Wah::kType,
    &insertion_types::type_0122_Rotary::kType,
    &insertion_types::type_0123_StereoFlanger::kType,
    &insertion_types::type_0124_Step_Flanger::kType,
    &insertion_types::type_0125_Tremolo::kType,
    &insertion_types::type_0126_Auto_Pan::kType,
    &insertion_types::type_0130_Compressor::kType,
    &insertion_types::type_0131_Limiter::kType,
    &insertion_types::type_0140_Hexa_Chorus::kType,
    &insertion_types::type_0141_TremoloChorus::kType,
    &insertion_types::type_0142_Stereo_Chorus::kType,
    &insertion_types::type_0143_Space_D::kType,
    &insertion_types::type_0144_3D_Chorus::kType,
    &insertion_types::type_0150_Stereo_Delay::kType,
    &insertion_types::type_0151_Mod_Delay::kType,
    &insertion_types::type_0152_3_Tap_Delay::kType,
    &insertion_types::type_0153_4_Tap_Delay::kType,
    &insertion_types::type_0154_Tm_Ctrl_Delay::kType,
    &insertion_types::type_0155_Reverb::kType,
    &insertion_types::type_0156_Gate_Reverb::kType,
    &insertion_types::type_0157_3D_Delay::kType,
    &insertion_types::type_0160_2PitchShifter::kType,
    &insertion_types::type_0161_Fb_P_Shifter::kType,
    &insertion_types::type_0170_3D_Auto::kType,
    &insertion_types::type_0171_3D_Manual::kType,
    &insertion_types::type_0172_Lo_Fi_1::kType,
    &insertion_types::type_0173_Lo_Fi_2::kType,
    &insertion_types::type_0200_OD_Chorus::kType,
    &insertion_types::type_0201_OD_Flanger::kType,
    &insertion_types::type_0202_OD_Delay::kType,
    &insertion_types::type_0203_DS_Chorus::kType,
    &insertion_types::type_0204_DS_Flanger::kType,
    &insertion_types::type_0205_DS_Delay::kType,
    &insertion_types::type_0206_EH_Chorus::kType,
    &insertion_types::type_0207_EH_Flanger::kType,
    &insertion_types::type_0208_EH_Delay::kType,
    &insertion_types::type_0209_Cho_Delay::kType,
    &insertion_types::type_020a_FL_Delay::kType,
    &insertion_types::type_020b_Cho_Flanger::kType,
    &insertion_types::type_0300_Rotary_Multi::kType,
    &insertion_types::type_0400_GTR_Multi_1::kType,
    &insertion_types::type_0401_GTR_Multi_2::kType,
    &insertion_types::type_0402_GTR_Multi_3::kType,
    &insertion_types::type_0403_CleanGtMulti1::kType,
    &insertion_types::type_0404_CleanGtMulti2::kType,
    &insertion_types::type_0405_Bass_Multi::kType,
    &insertion_types::type_0406_Rhodes_Multi::kType,
    &insertion_types::type_0500_KeyboardMulti::kType,
    &insertion_types::type_1100_Cho_Delay::kType,
    &insertion_types::type_1101_FL_Delay::kType,
    &insertion_types::type_1102_Cho_Flanger::kType,
    &insertion_types::type_1103_OD1_OD2::kType,
    &insertion_types::type_1104_OD_Rotary::kType,
    &insertion_types::type_1105_OD_Phaser::kType,
    &insertion_types::type_1106_OD_AutoWah::kType,
    &insertion_types::type_1107_PH_Rotary::kType,
    &insertion_types::type_1108_PH_AutoWah::kType,
};

}  // namespace

// Hands out the same constant table on every call and changes no state, so it may be called from
// any point in the program. The element count of kTypes comes from its initializer list, so a new
// entry lengthens the registry with no other edit here. Removing or reordering an entry shifts the
// index of every type after it, and moving Thru away from index 0 would change which type serves
// as the fallback.
InsertionRegistry insertionTypes() { return kTypes; }

}  // namespace gs88
