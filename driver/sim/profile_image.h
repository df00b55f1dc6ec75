// A compiled image of a machine description, kept in the state directory.
// Reading the JSON profile and its PCI dump costs far more than the register
// access a short-lived process like kvhw came for; a process whose profile
// and dump still hold the bytes an image was made from takes the description
// from the image instead. That they still do is known from the files'
// versions (same file, same size, same modification time) when the image
// recorded settled ones, else by comparing the texts. The image is only a
// cache: when in doubt the profile is read again, and deleting the image
// loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile.h"

namespace kv::sim {

// dir/<profile file name without .json>.image; empty when there is no
// directory or the file name is not a valid machine name.
std::string profile_image_path(const std::string& dir, const std::string& profile_path);

// The description in the image at image_path, when the image is sound and
// the profile at profile_path and the dump it names hold exactly the texts
// the image was made from. false otherwise (no image, other texts, damage);
// out is then left alone. An image whose texts had to be compared, and
// matched files that are now settled, is stored again with their versions.
bool load_profile_image(const std::string& image_path, const std::string& profile_path,
                        MachineDescription& out);

// The image of a description that load_profile gave, with the texts (and
// file versions) it gave.
std::vector<uint8_t> encode_profile_image(const MachineDescription& description,
                                          const ProfileTexts& texts);

// Replaces the image at image_path with bytes, atomically. A failure is
// not reported: the next process reads the profile and tries again.
void store_profile_image(const std::string& image_path, const std::vector<uint8_t>& bytes);

// Decodes and checks an image's bytes, no files involved. false when they
// are damaged or describe a machine that load_profile would never give.
// profile and dump are the texts the image was made from, viewed inside
// bytes (not copied: every start compares them with the files).
bool decode_profile_image(const uint8_t* bytes, size_t size, MachineDescription& out,
                          std::string_view& profile, std::string_view& dump);

}  // namespace kv::sim
