// The archive-level properties on the top object of every archive an export
// writes: "qrv_writer", what wrote it, and "qrv_units", the length unit of its
// points. The benchmark's library floor writes the same ones, so that its
// archives hold the export's bytes.
#pragma once

namespace qrv {

inline constexpr char kWriterKey[] = "qrv_writer";
inline constexpr char kWriterValue[] = "Quorvane 1.3 / Alembic 1.8.8";
inline constexpr char kUnitsKey[] = "qrv_units";
inline constexpr char kUnitsValue[] = "meters";

}  // namespace qrv
