// export_format: the two forms an export's final fields take.
#pragma once

#include <cstdint>

namespace dorov {

// A CSV file of each ethnos's field, or all of them in one NPY array (format 1.0,
// little-endian 32-bit floats, C order) that NumPy loads as it stands: fields.npy of shape
// (ethnoses, grid_height, grid_width). run.json of an NPY export says "export_format":
// "npy"; that of a CSV export says nothing of it, as it always did.
enum class ExportFormat : std::uint8_t { Csv, Npy };
inline constexpr const char* FieldsNpyName = "fields.npy";

}  // namespace dorov
