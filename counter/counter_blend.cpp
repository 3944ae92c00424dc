#include "counter/counter_blend.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "counter/counter_number.h"
#include "counter/counter_reader.h"
#include "geometry/dense_solve.h"

namespace {

using Products = std::array<std::array<double, 10>, 10>;

// Residual blocks: a cell's field is cut into this many blocks; a block
// whose share of the misfit far exceeds its share of the field is covered or
// damaged.
constexpr int kBlockColumns = 3;
constexpr int kBlockRows = 4;
constexpr float kMaxBlockMisfit = 0.5f;

// Each changed cell's own best share must agree with the common one within
// this (or three of its standard deviations).
constexpr double kShareAgreement = 0.1;
// A cell's own share must be this many standard deviations from either end:
// the cell shows both digits, not one of them with noise. Beside the noise,
// a frame of one number can fit a faint ghost of the next or the one before
// by this much (the demo rig's MJPEG frames: shares of 0.95 on frames of one
// number).
constexpr double kShareSignificance = 3;
constexpr double kShareEndBias = 0.03;
// A frame the single reading read surely as X is read as the blend of X - 1
// and X only when X - 1 has at least 1 - this share of the exposure.
constexpr double kMaxShareOverSingle = 0.8;
// Another explanation of a changed cell (another pair of digits, or one
// digit) must leave this many times the blend's residual, or at least this
// share of what the blend gained over its better single digit.
constexpr double kAlternativeRatio = 1.5;
constexpr double kAlternativeMargin = 0.5;
// The templates' blur levels and art differ a little from what a camera
// sees, which biases a share by about this much whatever the noise.
constexpr double kShareModelSd = 0.01;
// A third digit in a changed cell: its share of the light, the share of the
// pair's misfit it explains, and its significance.
constexpr double kThirdDigitShare = 0.06;
constexpr double kThirdDigitGain = 0.03;
constexpr double kThirdDigitChiSquare = 25;

// A cell's field against the unit-contrast templates: its energy about its
// mean and its dot product with every digit at every blur level.
struct CellProjection {
  const std::vector<float>* centred = nullptr;
  double energy = 0;
  std::array<std::array<double, 10>, kTemplateBlurLevels> dot = {};
};

// From the single reading's correlations: the unit-contrast template is the
// normalised one times its length.
CellProjection Project(const BlendCell& cell, const DigitTemplates& templates) {
  CellProjection projected;
  projected.centred = &cell.field;
  projected.energy = cell.flat ? 0 : 1;
  for (int level = 0; level < kTemplateBlurLevels && !cell.flat; ++level) {
    for (int digit = 0; digit < 10; ++digit)
      projected.dot[level][digit] =
          cell.correlation[digit][level] * std::sqrt(templates.unitProducts[level][digit][digit]);
  }
  return projected;
}

// What is left of the cell's energy after the best gain and offset on the
// mix (1 - a) p + a q; the whole energy when the gain would not be positive.
double MixResidual(const CellProjection& cell, const Products& v, int level, int p, int q,
                   double a) {
  const double A = (1 - a) * cell.dot[level][p] + a * cell.dot[level][q];
  const double B = (1 - a) * (1 - a) * v[p][p] + 2 * a * (1 - a) * v[p][q] + a * a * v[q][q];
  if (A <= 0 || B <= 0) return cell.energy;
  return std::max(0.0, cell.energy - A * A / B);
}

struct MixFit {
  int level = 0;
  double share = 0;
  double residual = std::numeric_limits<double>::infinity();
};

// The best share of the mix of p and q for one cell, over the blur levels.
// The fit's quality A^2 / B has one stationary point in a, found in closed
// form; the ends are tried too.
MixFit BestMix(const CellProjection& cell, const DigitTemplates& templates, int p, int q) {
  MixFit best;
  for (int level = 0; level < kTemplateBlurLevels; ++level) {
    const Products& v = templates.unitProducts[level];
    const double alpha = cell.dot[level][p], beta = cell.dot[level][q] - alpha;
    const double gamma = v[p][p], delta = v[p][q] - v[p][p];
    const double epsilon = v[p][p] - 2 * v[p][q] + v[q][q];
    double candidates[3] = {0, 1, 0};
    int count = 2;
    const double denominator = beta * delta - alpha * epsilon;
    if (std::abs(denominator) > 1e-12) {
      const double a = (alpha * delta - beta * gamma) / denominator;
      if (a > 0 && a < 1) candidates[count++] = a;
    }
    for (int i = 0; i < count; ++i) {
      const double residual = MixResidual(cell, v, level, p, q, candidates[i]);
      if (residual < best.residual) best = {level, candidates[i], residual};
    }
  }
  return best;
}

// Independent samples the fit of one cell rests on.
double EffectiveSamples(double cellPixels) {
  return std::clamp(cellPixels, 16.0, static_cast<double>(kCellFieldSamples));
}

// Standard deviation of a share from the residual's curvature there:
// var = 2 sigma^2 / R'' with sigma^2 the residual per independent sample.
template <typename Residual>
double ShareSd(const Residual& residual, double share, double samples) {
  const double h = 1e-3;
  const double a = std::clamp(share, h, 1 - h);
  const double curvature = (residual(a + h) - 2 * residual(a) + residual(a - h)) / (h * h);
  if (!(curvature > 0)) return 1;
  return std::sqrt(2 * std::max(residual(share), 1e-12) / (samples * curvature));
}

// Least squares of the cell on three templates with free weights; false when
// they are (nearly) dependent.
bool ThreeDigitFit(const CellProjection& cell, const Products& v, int level,
                   const std::array<int, 3>& digits, std::array<double, 3>* weights,
                   double* residual) {
  double g[3][kMaxDenseUnknowns], c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = (*weights)[i] = cell.dot[level][digits[i]];
    for (int j = 0; j < 3; ++j)
      g[i][j] = v[digits[i]][digits[j]];
  }
  if (!SolveDense(3, g, weights->data())) return false;
  *residual = cell.energy - (c[0] * (*weights)[0] + c[1] * (*weights)[1] + c[2] * (*weights)[2]);
  return true;
}

// Residual of the cell on two templates with free weights.
double TwoDigitResidual(const CellProjection& cell, const Products& v, int level, int p, int q) {
  const double cp = cell.dot[level][p], cq = cell.dot[level][q];
  const double det = v[p][p] * v[q][q] - v[p][q] * v[p][q];
  if (!(det > 1e-12)) return cell.energy;
  return cell.energy -
         (cp * (v[q][q] * cp - v[p][q] * cq) + cq * (v[p][p] * cq - v[p][q] * cp)) / det;
}

// The mixed template's fit at share a, as MisfitSpreadEvenly takes it.
bool MixSpreadEvenly(const CellProjection& cell, const DigitTemplates& templates, int level, int p,
                     int q, double a) {
  if (cell.energy < 1e-6) return false;
  const std::vector<float>& tp = templates.unitField[p][level];
  const std::vector<float>& tq = templates.unitField[q][level];
  std::vector<float> field(kCellFieldSamples), model(kCellFieldSamples);
  double modelEnergy = 0;
  for (int i = 0; i < kCellFieldSamples; ++i) {
    model[i] = static_cast<float>((1 - a) * tp[i] + a * tq[i]);
    modelEnergy += static_cast<double>(model[i]) * model[i];
  }
  if (modelEnergy < 1e-12) return false;
  const double fieldScale = 1 / std::sqrt(cell.energy), modelScale = 1 / std::sqrt(modelEnergy);
  double score = 0;
  for (int i = 0; i < kCellFieldSamples; ++i) {
    field[i] = static_cast<float>((*cell.centred)[i] * fieldScale);
    model[i] = static_cast<float>(model[i] * modelScale);
    score += static_cast<double>(field[i]) * model[i];
  }
  return score > 0 && MisfitSpreadEvenly(field.data(), model.data(), static_cast<float>(score));
}

// The share in [0, 1] with the least `residual`: a scan, then golden
// section around the best point of the scan.
template <typename Residual>
double LeastResidualShare(const Residual& residual) {
  double share = 0, least = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= 40; ++i) {
    const double r = residual(i / 40.0);
    if (r < least) least = r, share = i / 40.0;
  }
  double lo = std::max(0.0, share - 0.025), hi = std::min(1.0, share + 0.025);
  const double phi = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 40; ++i) {
    const double m1 = hi - phi * (hi - lo), m2 = lo + phi * (hi - lo);
    if (residual(m1) < residual(m2))
      hi = m2;
    else
      lo = m1;
  }
  return residual((lo + hi) / 2) < least ? (lo + hi) / 2 : share;
}

// A changed cell of a hypothesis: its digits before and after the tick.
struct Change {
  int cell = 0, before = 0, after = 0;
  MixFit own;
};

// Whether one changed cell tells the hypothesis's story at the common share
// `share`: it fits the mix there, its own share agrees and shows both
// digits, nothing but this pair explains it, and no part of it stands out.
bool CellTellsTheBlend(const CellProjection& cell, const DigitTemplates& templates,
                       const Change& change, double share, double samples) {
  const int p = change.before, q = change.after, level = change.own.level;
  const Products& v = templates.unitProducts[level];
  const double atShare = MixResidual(cell, v, level, p, q, share);
  if (cell.energy <= 0 || atShare >= cell.energy) return false;
  if (std::sqrt(1 - atShare / cell.energy) < kMinDigitScore) return false;
  const auto residual = [&](double a) { return MixResidual(cell, v, level, p, q, a); };
  const double own = change.own.share, ownSd = ShareSd(residual, own, samples);
  if (std::abs(own - share) > std::max(kShareAgreement, 3 * ownSd)) return false;
  const double endSd = std::hypot(ownSd, kShareEndBias);
  if (own - kShareSignificance * endSd <= 0 || own + kShareSignificance * endSd >= 1) return false;

  // Every other explanation of the cell.
  const double ownResidual = change.own.residual;
  const double singles =
      std::min(BestMix(cell, templates, p, p).residual, BestMix(cell, templates, q, q).residual);
  const double gained = std::max(0.0, singles - ownResidual);
  for (int r = 0; r < 10; ++r) {
    for (int s = r + 1; s < 10; ++s) {
      if ((r == p && s == q) || (r == q && s == p)) continue;
      const double other = BestMix(cell, templates, r, s).residual;
      if (other < kAlternativeRatio * ownResidual &&
          other - ownResidual < kAlternativeMargin * gained)
        return false;
    }
  }
  // A third digit in the light (an exposure over more than one tick).
  const double twoDigits = TwoDigitResidual(cell, v, level, p, q);
  for (int r = 0; r < 10; ++r) {
    if (r == p || r == q) continue;
    std::array<double, 3> weights;
    double threeDigits = 0;
    if (!ThreeDigitFit(cell, v, level, {p, q, r}, &weights, &threeDigits)) continue;
    const double total = weights[0] + weights[1] + weights[2];
    const double added = twoDigits - threeDigits;
    if (weights[0] > 0 && weights[1] > 0 && weights[2] > kThirdDigitShare * total &&
        added > kThirdDigitGain * twoDigits &&
        added * samples > kThirdDigitChiSquare * std::max(threeDigits, 1e-12))
      return false;
  }
  return MixSpreadEvenly(cell, templates, level, p, q, share);
}

// One share for all changed cells, its standard deviation and the misfit
// there.
BlendResponseFit FitShare(const std::array<CellProjection, 4>& cells,
                          const DigitTemplates& templates, const std::vector<Change>& changes,
                          double samples) {
  const auto total = [&](double a) {
    double sum = 0;
    for (const Change& c : changes)
      sum += MixResidual(cells[c.cell], templates.unitProducts[c.own.level], c.own.level, c.before,
                         c.after, a);
    return sum;
  };
  double energy = 0;
  for (const Change& c : changes)
    energy += cells[c.cell].energy;
  BlendResponseFit fit;
  const double share = LeastResidualShare(total);
  const double noiseSd = ShareSd(total, share, samples * static_cast<double>(changes.size()));
  fit.share = static_cast<float>(share);
  fit.shareSd = static_cast<float>(std::hypot(noiseSd, kShareModelSd));
  fit.misfit = static_cast<float>(energy > 0 ? total(share) / energy : 1);
  return fit;
}

// level^(1 / gamma) for each of kBlendResponseGammas, tabled over [0, 1]
// and interpolated: a cell takes thousands of them.
constexpr int kPowerSteps = 1024;
using PowerTable = std::array<float, kPowerSteps + 2>;

float Unbend(double level01, int response) {
  static const std::array<PowerTable, kBlendResponses> tables = [] {
    std::array<PowerTable, kBlendResponses> made;
    for (int r = 0; r < kBlendResponses; ++r) {
      for (int i = 0; i <= kPowerSteps + 1; ++i)
        made[r][i] = static_cast<float>(std::pow(
            std::min(1.0, static_cast<double>(i) / kPowerSteps), 1 / kBlendResponseGammas[r]));
    }
    return made;
  }();
  const double at = std::clamp(level01, 0.0, 1.0) * kPowerSteps;
  const int i = static_cast<int>(at);
  const double t = at - i;
  return static_cast<float>((1 - t) * tables[response][i] + t * tables[response][i + 1]);
}

// A changed cell as it would be with a linear camera, were the camera's
// response level = light^gamma: its levels put between ink (0) and paper
// (1) by the fit at `share`, then taken to the power 1 / gamma. Only the
// blend's two digits are projected.
CellProjection Linearised(const CellProjection& cell, const DigitTemplates& templates,
                          const Change& change, double share, int response,
                          std::vector<float>* work) {
  const int level = change.own.level, p = change.before, q = change.after;
  const Products& v = templates.unitProducts[level];
  CellProjection linear;
  const double A = (1 - share) * cell.dot[level][p] + share * cell.dot[level][q];
  const double B = (1 - share) * (1 - share) * v[p][p] + 2 * share * (1 - share) * v[p][q] +
                   share * share * v[q][q];
  if (!(A > 0 && B > 0) || !cell.centred) return linear;
  const double gain = A / B;
  const double mean =
      (1 - share) * templates.unitMean[p][level] + share * templates.unitMean[q][level];
  work->resize(kCellFieldSamples);
  double sum = 0;
  for (int i = 0; i < kCellFieldSamples; ++i) {
    (*work)[i] = Unbend((*cell.centred)[i] / gain + mean, response);
    sum += (*work)[i];
  }
  const float average = static_cast<float>(sum / kCellFieldSamples);
  for (float& value : *work) {
    value -= average;
    linear.energy += static_cast<double>(value) * value;
  }
  for (const int digit : {p, q}) {
    const std::vector<float>& t = templates.unitField[digit][level];
    double dot = 0;
    for (int i = 0; i < kCellFieldSamples; ++i)
      dot += static_cast<double>((*work)[i]) * t[i];
    linear.dot[level][digit] = dot;
  }
  linear.centred = work;
  return linear;
}

}  // namespace

bool MisfitSpreadEvenly(const float* field, const float* model, float score) {
  const float total = std::max(1e-6f, 1 - score * score);
  for (int by = 0; by < kBlockRows; ++by) {
    for (int bx = 0; bx < kBlockColumns; ++bx) {
      const int x0 = bx * kCellFieldWidth / kBlockColumns;
      const int x1 = (bx + 1) * kCellFieldWidth / kBlockColumns;
      const int y0 = by * kCellFieldHeight / kBlockRows;
      const int y1 = (by + 1) * kCellFieldHeight / kBlockRows;
      double misfit = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const int i = y * kCellFieldWidth + x;
          const float r = field[i] - score * model[i];
          misfit += r * r;
        }
      }
      // The block's misfit against what all of it would be at the block's
      // share of the field, with the share of a weak match's misfit a
      // clean block may still carry.
      const double share = static_cast<double>((x1 - x0) * (y1 - y0)) / kCellFieldSamples;
      if (misfit > share * total + kMaxBlockMisfit * share) return false;
    }
  }
  return true;
}

BlendReading ReadBlend(const std::array<BlendCell, 4>& cells, const DigitTemplates& templates,
                       double cellPixels, int single) {
  BlendReading reading;
  const double samples = EffectiveSamples(cellPixels);
  std::array<CellProjection, 4> projected;
  for (int k = 0; k < 4; ++k) {
    if (cells[k].flat || static_cast<int>(cells[k].field.size()) != kCellFieldSamples)
      return reading;
    projected[k] = Project(cells[k], templates);
  }
  const int before = single == 0 ? kCounterLimit : single - 1;

  std::vector<Change> told;  // the changed cells of the blend read
  // N to N + 1 changes the last `changed` cells: the first of them d to
  // d + 1, the others 9 to 0; 9999 to 0 changes all four from 9.
  int accepted = 0;
  for (int changed = 1; changed <= 4; ++changed) {
    const int first = 4 - changed;
    bool leadSure = true;
    int lead = 0;
    for (int k = 0; k < first; ++k) {
      leadSure = leadSure && cells[k].sure;
      lead = lead * 10 + cells[k].digit;
    }
    if (!leadSure) continue;
    for (int d = 0; d <= (changed == 4 ? 9 : 8); ++d) {
      int number = lead;
      for (int k = first; k < 4; ++k)
        number = number * 10 + (k == first ? d : 9);
      if (single >= 0 && number != single && number != before) continue;
      std::vector<Change> changes;
      bool fits = true;
      for (int k = first; k < 4 && fits; ++k) {
        Change change;
        change.cell = k;
        change.before = k == first ? d : 9;
        change.after = (change.before + 1) % 10;
        change.own = BestMix(projected[k], templates, change.before, change.after);
        changes.push_back(change);
        // At the common share a cell fits no better than at its own.
        fits = change.own.residual <= projected[k].energy * (1 - kMinDigitScore * kMinDigitScore);
      }
      if (!fits) continue;
      // One share for all changed cells.
      const BlendResponseFit fit = FitShare(projected, templates, changes, samples);
      const double share = fit.share;
      if (share < kMinBlendShare || share > kMaxBlendShare) continue;
      if (single >= 0 && number == before && share > kMaxShareOverSingle) continue;
      bool tells = true;
      for (const Change& c : changes)
        tells = tells && CellTellsTheBlend(projected[c.cell], templates, c, share, samples);
      if (!tells) continue;
      ++accepted;
      reading.number = number;
      reading.next = NextCounterNumber(number);
      reading.share = fit.share;
      reading.shareSd = fit.shareSd;
      reading.byResponse[0] = fit;
      told = changes;
    }
  }
  if (accepted == 1) {
    reading.verdict = BlendVerdict::kBlend;
    for (int i = 1; i < kBlendResponses; ++i) {
      std::array<CellProjection, 4> linear;
      std::array<std::vector<float>, 4> work;
      for (const Change& c : told)
        linear[c.cell] =
            Linearised(projected[c.cell], templates, c, reading.share, i, &work[c.cell]);
      reading.byResponse[i] = FitShare(linear, templates, told, samples);
    }
    return reading;
  }
  reading = BlendReading();
  if (single >= 0) return reading;
  // Not one blend: mixed when every cell the single reading could not read
  // still fits some mix of two digits cleanly.
  bool mixed = true;
  for (int k = 0; k < 4 && mixed; ++k) {
    if (cells[k].sure) continue;
    const CellProjection& cell = projected[k];
    MixFit best;
    int bestP = 0, bestQ = 0;
    for (int p = 0; p < 10; ++p) {
      for (int q = p + 1; q < 10; ++q) {
        const MixFit fit = BestMix(cell, templates, p, q);
        if (fit.residual < best.residual) best = fit, bestP = p, bestQ = q;
      }
    }
    mixed = cell.energy > 0 && best.residual < cell.energy &&
            std::sqrt(1 - best.residual / cell.energy) >= kMinDigitScore &&
            MixSpreadEvenly(cell, templates, best.level, bestP, bestQ, best.share);
  }
  reading.verdict = mixed ? BlendVerdict::kMixed : BlendVerdict::kUnclear;
  return reading;
}
