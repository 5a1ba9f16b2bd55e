// Pictures the simulated platform serves (alarm snapshots): small PNG
// files made on the spot.
#pragma once
#include <cstdint>
#include <string>

namespace qvsim {

// A width x height PNG file: the colour, darkening from top to bottom.
// "" when it cannot be made.
std::string sim_png_picture(int width, int height, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace qvsim
