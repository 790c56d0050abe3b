// pelto-tacgen: generates src/tac/ResponseTables.cpp, the conductivity response tables and
// the height correction, from the half-space model and the rules of TableRules.h.
//
//   pelto-tacgen [--threads N] [--out FILE] [--check]
//
// --out writes the data file; --check regenerates every node and compares it with the tables
// built into this program (exit status 1 on a difference above 1e-9 relative). Without
// either, the diagnostics alone are printed.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/Console.h"
#include "io/FileSystem.h"
#include "tac/ResponseTables.h"
#include "tacgen/TableRules.h"

namespace {

using namespace pelto::tacgen;

std::string number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

ColumnRunner parallelRunner(unsigned threads) {
  return [threads](const std::vector<int>& columns, const std::function<void(int)>& task) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < columns.size(); i = next++) task(columns[i]);
      });
    }
  };
}

const char* ruleName(NodeRule r) {
  switch (r) {
    case NodeRule::Fit:
      return "fit";
    case NodeRule::JointFit:
      return "joint fit";
    case NodeRule::Capped:
      return "capped";
    case NodeRule::Floored:
      return "floored";
  }
  return "";
}

void printDiagnostics(std::ostream& out, const SetDefinition& d, const GeneratedSet& s) {
  const int type = d.geometry.type;
  out << "set " << type << "\n";
  int counts[4] = {};
  for (std::size_t i = 0; i < kGridSize; ++i) {
    if (s.computed[i] != 0) ++counts[static_cast<int>(s.nodes[i].rule)];
  }
  out << "  nodes: fit " << counts[0] << ", joint fit " << counts[1] << ", capped " << counts[2] << ", floored "
      << counts[3] << "\n";
  out << "  model against the reference values (j, k: model, reference, difference):\n";
  for (const ReferenceValue& r : d.fixedNodes) {
    const NodeModel& n = s.nodes[gridIndex(r.node)];
    out << "    " << r.node.j << ", " << r.node.k << ": " << number(n.z) << ", " << number(r.z) << ", "
        << fixed((n.z / r.z - 1.0) * 100.0, 3) << " % (" << ruleName(n.rule) << ")\n";
  }
  out << "  check conductivities, mS/m (model tables, fixed nodes set, calibrated; expected):\n";
  for (std::size_t w = 0; w < d.checks.size(); ++w) {
    const CheckOutcome& c = s.checks[w];
    const double ref = d.checks[w].conductivityMilli;
    out << "    " << d.checks[w].inPhase << " " << d.checks[w].quadrature << ": " << fixed(c.modelMilli, 6) << " ("
        << fixed((c.modelMilli / ref - 1.0) * 100.0, 3) << " %), " << fixed(c.fixedMilli, 6) << " ("
        << fixed((c.fixedMilli / ref - 1.0) * 100.0, 3) << " %), " << fixed(c.finalMilli, 6) << "; " << fixed(ref, 6)
        << "\n";
  }
  for (const Calibration& c : s.calibration) {
    out << "  calibration node " << c.node.j << ", " << c.node.k << ": " << number(c.before) << " -> "
        << number(c.after) << " (" << fixed((c.after / c.before - 1.0) * 100.0, 3) << " %)\n";
  }
}

void writeArray(std::ostream& out, std::string_view name, const double* v, std::size_t n, std::size_t perLine) {
  out << "const std::array<double, " << n << "> " << name << "{\n";
  for (std::size_t i = 0; i < n; ++i) {
    if (i % perLine == 0) out << "   ";
    out << ' ' << number(v[i]) << ',';
    if (i % perLine == perLine - 1 || i + 1 == n) out << '\n';
  }
  out << "};\n";
}

void writeGrid(std::ostream& out, std::string_view name, const GeneratedSet& s) {
  out << "const std::array<double, " << kGridSize << "> " << name << "{\n";
  for (std::size_t j = 0; j < kAxisSize; ++j) {
    out << "    // j = " << j << ", Y = " << number(s.y[j]) << "\n";
    for (std::size_t k = 0; k < kAxisSize; ++k) {
      if (k % 6 == 0) out << "   ";
      out << ' ' << number(s.z[j * kAxisSize + k]) << ',';
      if (k % 6 == 5 || k + 1 == kAxisSize) out << '\n';
    }
  }
  out << "};\n";
}

std::string axisOverrides(const SetDefinition& d) {
  std::ostringstream out;
  const auto rx = inPhaseRule(d);
  const auto ry = quadratureRule(d);
  const auto x = inPhaseAxis(d);
  const auto y = quadratureAxis(d);
  for (std::size_t i = 0; i < kAxisSize; ++i) {
    const std::string set = "//   set " + std::to_string(d.geometry.type);
    if (x[i] != rx[i]) out << set << " X[" << i << "] = " << number(x[i]) << ", rule " << number(rx[i]) << "\n";
    if (y[i] != ry[i]) out << set << " Y[" << i << "] = " << number(y[i]) << ", rule " << number(ry[i]) << "\n";
  }
  return out.str();
}

std::string calibrationLines(const SetDefinition& d, const GeneratedSet& s) {
  std::ostringstream out;
  for (std::size_t w = 0; w < s.calibration.size(); ++w) {
    const Calibration& c = s.calibration[w];
    const CheckConductivity& v = d.checks[w];
    out << "//   type " << d.geometry.type << ", I " << v.inPhase << " ppm, Q " << v.quadrature << " ppm -> "
        << fixed(v.conductivityMilli, 6) << " mS/m: node (j " << c.node.j << ", k " << c.node.k << ") "
        << number(c.before) << " -> " << number(c.after) << " (" << fixed((c.after / c.before - 1.0) * 100.0, 3)
        << " %)\n";
  }
  return out.str();
}

void writeData(std::ostream& out, const SetDefinition& d21, const GeneratedSet& s21, const SetDefinition& d22,
               const GeneratedSet& s22) {
  out << "// Generated by pelto-tacgen (tools/tacgen); do not edit. Regenerate with\n"
         "//   pelto-tacgen --out src/tac/ResponseTables.cpp\n"
         "//\n"
         "// Model: homogeneous half-space of conductivity sigma and relative permeability mur = 1 + chi,\n"
         "// quasi-static, time factor exp(+iwt), mu0 = 4 pi 1e-7. u = sqrt(l^2 + i w mu0 mur sigma),\n"
         "// rTE = (mur l - u) / (mur l + u). Secondary over primary field at the receiver, ppm:\n"
         "//   set 21, horizontal coplanar coils (vertical dipoles): -s^3 Int rTE l^2 exp(-2lh) J0(ls) dl\n"
         "//   set 22, vertical coplanar coils (horizontal dipoles): -s^2 Int rTE l exp(-2lh) J1(ls) dl\n"
         "// Composite Gauss-Legendre quadrature on [0, 45/h]: 59 uniform panels of 24 nodes above\n"
         "// 0.75/h; below it, where rTE changes near its branch point |l| = sqrt(w mu0 mur sigma),\n"
         "// 24 panels of 12 nodes that halve towards 0, the first [0, 0.75/h 2^-23]. J0, J1 from\n"
         "// std::cyl_bessel_j. Accuracy against a converged quadrature, sigma*f in [1e-6, 1e16]\n"
         "// S Hz/m, chi in [0, 100]: 2e-12 relative, or 1e-15 |I + iQ| for a component below 1e-4\n"
         "// of it. The response depends on sigma and f only through sigma*f.\n"
         "//\n"
         "// Geometry: s = 1.66 m, h = 1.0 m (h/s = 0.6024, where the height correction is about 1).\n"
         "// Set 21 axes are physical ppm; set 22 axes are ppm * (R/s)^3, R = sqrt(s^2 + 4h^2).\n"
         "// Axes: geometric rules rounded to single precision. In-phase: set 21 -20 * 9.723268741^(3-k)\n"
         "// for k < 4, 20 * 1.282576824^(k-4) from k = 4; set 22 -76.771782 * 4.117950544^(5-k) for\n"
         "// k < 6, 76.771782 * 1.299672007^(k-6) from k = 6. Quadrature: 0.1 * 1.403702411^j and\n"
         "// 0.383859 * 1.402034468^j. Axis values that differ from their rounded rule:\n"
      << axisOverrides(d21) << axisOverrides(d22)
      << "//\n"
         "// Rules per node (j quadrature, k in-phase; I = X[k] / L3, Q = Y[j] / L3):\n"
         "//   chi = max(0, -2I / (G 1e6 + I)); sigma*f minimising |F(sigma*f, chi) - (I + iQ)| by a scan of\n"
         "//   ln(sigma*f) over [ln 1e-6, ln 1e16] (1101 points) and a bounded Brent search; set 21 only:\n"
         "//   where that misfit exceeds 45 % of |I + iQ|, a joint fit of sigma*f and chi >= 0 when it fits\n"
         "//   to 1e-6 with a larger chi; sigma*f <= 2.74e10; z = sigma*f * mur * (s + h)^2;\n"
         "//   z >= 0.596473 * mur.\n"
         "// 48 fixed nodes (set 21 rows 0, 10, 20, 30, 40 and set 22 rows 0, 20, 40, by columns 0,\n"
         "// 4 or 6, 10, 20, 30, 40) hold their reference values exactly.\n"
         "//\n"
         "// Calibration: each check conductivity (the readings of one 10 kHz frequency, through this\n"
         "// program's own lookup) comes out exactly, by adjusting one node of its interpolation\n"
         "// stencil that is neither a fixed node nor in another stencil:\n"
      << calibrationLines(d21, s21) << calibrationLines(d22, s22)
      << "//\n"
         "// Height correction: the instrument's calibration against h/s, single-precision values.\n"
         "\n"
         "#include \"tac/ResponseTables.h\"\n"
         "\n"
         "namespace pelto {\n\n";
  writeArray(out, "TAC_xtbl21", s21.x.data(), kAxisSize, 6);
  writeArray(out, "TAC_ytbl21", s21.y.data(), kAxisSize, 6);
  writeGrid(out, "TAC_ztbl21", s21);
  out << "\n";
  writeArray(out, "TAC_xtbl22", s22.x.data(), kAxisSize, 6);
  writeArray(out, "TAC_ytbl22", s22.y.data(), kAxisSize, 6);
  writeGrid(out, "TAC_ztbl22", s22);
  out << "\n";
  writeArray(out, "x21", kHeightRatio.data(), kHeightRatio.size(), 5);
  writeArray(out, "y21", kHeightFactor21.data(), kHeightFactor21.size(), 5);
  writeArray(out, "y22", kHeightFactor22.data(), kHeightFactor22.size(), 5);
  out << "\n}  // namespace pelto\n";
}

double compare(std::ostream& out, const char* name, const double* built, const double* generated, std::size_t n) {
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double scale = std::max(std::abs(built[i]), std::abs(generated[i]));
    const double rel = scale == 0.0 ? 0.0 : std::abs(built[i] - generated[i]) / scale;
    if (!(rel <= worst)) worst = rel;
  }
  out << name << ": largest relative difference " << worst << "\n";
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::string outPath;
  bool check = false;
  const pelto::io::ConsoleOutput consoleOutput;
  const std::vector<std::string> args = pelto::io::commandLineArguments(argc, argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--out" && i + 1 < args.size()) {
      outPath = args[++i];
    } else if (a == "--threads" && i + 1 < args.size()) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(args[++i].c_str())));
    } else if (a == "--check") {
      check = true;
    } else {
      std::cerr << "usage: pelto-tacgen [--threads N] [--out FILE] [--check]\n";
      return 2;
    }
  }

  const ColumnRunner run = parallelRunner(threads);
  const SetDefinition d21 = set21();
  const SetDefinition d22 = set22();
  const std::optional<GeneratedSet> s21 = generateSet(d21, {}, run);
  const std::optional<GeneratedSet> s22 = generateSet(d22, {}, run);
  if (!s21 || !s22) {
    std::cerr << "pelto-tacgen: a calibration node breaks the calibration rules\n";
    return 1;
  }
  printDiagnostics(std::cout, d21, *s21);
  printDiagnostics(std::cout, d22, *s22);

  if (!outPath.empty()) {
    std::ofstream file(pelto::io::pathFromUtf8(outPath), std::ios::binary | std::ios::trunc);
    writeData(file, d21, *s21, d22, *s22);
    file.close();
    if (!file) {
      std::cerr << "pelto-tacgen: cannot write " << outPath << "\n";
      return 1;
    }
  }
  if (check) {
    double worst = 0.0;
    worst = std::max(worst, compare(std::cout, "TAC_xtbl21", pelto::TAC_xtbl21.data(), s21->x.data(), kAxisSize));
    worst = std::max(worst, compare(std::cout, "TAC_ytbl21", pelto::TAC_ytbl21.data(), s21->y.data(), kAxisSize));
    worst = std::max(worst, compare(std::cout, "TAC_ztbl21", pelto::TAC_ztbl21.data(), s21->z.data(), kGridSize));
    worst = std::max(worst, compare(std::cout, "TAC_xtbl22", pelto::TAC_xtbl22.data(), s22->x.data(), kAxisSize));
    worst = std::max(worst, compare(std::cout, "TAC_ytbl22", pelto::TAC_ytbl22.data(), s22->y.data(), kAxisSize));
    worst = std::max(worst, compare(std::cout, "TAC_ztbl22", pelto::TAC_ztbl22.data(), s22->z.data(), kGridSize));
    if (!(worst <= 1e-9)) return 1;
  }
  return 0;
}
