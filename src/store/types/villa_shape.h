// The shape of a villa-model drawing as its reader sees it: the plot, the
// axes, the levels, the floor plans and the columns. Other members of a
// drawing pass this reading untouched; the drawing's checks are in
// store/villa_model.h.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"

namespace orvel {

// The plot's extent in metres along x and y.
struct VillaPlot {
  double w = 0;
  double d = 0;
};

// One floor plan in plot coordinates: rectangles [x0, y0, x1, y1] and an
// outline of [x, y] points, each list empty when left out.
struct VillaFloor {
  std::string name;
  std::vector<std::array<double, 4>> rects;
  std::vector<std::array<double, 2>> polygon;
};

struct VillaShape {
  VillaPlot plot;
  std::map<std::string, double> axes_x;  // axis label -> position in metres
  std::map<std::string, double> axes_y;
  std::vector<double> levels;  // one per floor, then the top of the highest roof
  std::vector<VillaFloor> floors;
  std::vector<json::Value> columns;  // their form is checked with the drawing
};

ORVEL_JSON_NAMED_RECORD(VillaPlot, "Plot", field("w", &T::w), field("d", &T::d))
ORVEL_JSON_NAMED_RECORD(VillaFloor, "Floor", field("name", &T::name), defaulted("rects", &T::rects),
                        defaulted("polygon", &T::polygon))
ORVEL_JSON_NAMED_RECORD(VillaShape, "Model", field("plot", &T::plot), field("axesX", &T::axes_x),
                        field("axesY", &T::axes_y), field("levels", &T::levels),
                        field("floors", &T::floors), field("columns", &T::columns))

}  // namespace orvel
