// A compiled image of a machine description, kept in the state directory.
// Reading the JSON profile and its PCI dump costs a short-lived process like
// kvhw or "kv2 -auto" about half a millisecond; a process whose profile and
// dump are still the versions an image was made from (same device, inode,
// size and modification time) takes the description from the image instead.
// The image is only a cache: when in doubt the profile is read again, and
// deleting the image loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "profile.h"

namespace kv::sim {

// dir/<profile file name without .json>.image; empty when there is no
// directory or the file name is not a valid machine name.
std::string profile_image_path(const std::string& dir, const std::string& profile_path);

// The description in the image at image_path, when the image is sound and
// the profile at profile_path and the dump it names are the file versions
// the image was made from. false otherwise (no image, other files, damage);
// out is then left alone.
bool load_profile_image(const std::string& image_path, const std::string& profile_path,
                        MachineDescription& out);

// The image of a description that load_profile gave, with the file versions
// it gave; empty when a version is unknown.
std::vector<uint8_t> encode_profile_image(const MachineDescription& description,
                                          const ProfileTexts& texts);

// Replaces the image at image_path with bytes, atomically. A failure is
// not reported: the next process reads the profile and tries again.
void store_profile_image(const std::string& image_path, const std::vector<uint8_t>& bytes);

// Decodes and checks an image's bytes, no files involved. false when they
// are damaged or describe a machine that load_profile would never give.
bool decode_profile_image(const uint8_t* bytes, size_t size, MachineDescription& out);

}  // namespace kv::sim
