// Sample positions where the sensor was (positioning/AntennaCorrection.h): in the run when a
// GPS survey corrects for the antenna's offset or the fixes' latency. The engine has placed each
// row on the antenna's track as the fixes came; this stage places it again by its own time on
// the track moved back by the latency, offset along and across the heading there. It holds the
// rows of the few seconds the corrector needs (the latency, half the heading's window, the wait
// for the next fix), across lines: the track goes on where a line ends. It comes after the
// computing stages: what it holds are whole rows, which it copies as far as the run fills them.

#include <algorithm>
#include <memory>
#include <vector>

#include "positioning/AntennaCorrection.h"
#include "row/RowSpans.h"
#include "stages/Stage.h"
#include "stages/StageTable.h"

namespace pelto::stages {
namespace {

class PositionsStage final : public Stage {
public:
  void begin(const RunFacts& facts) override {
    CGPS utm;
    utm.Initialize(facts.utmZone, 0, facts.utmHemisphere);
    utm.UTMZoneSet = facts.utmZoneSet;
    corrector_ = std::make_unique<AntennaCorrection>(facts.antenna, utm);
    held_.begin(facts);
  }
  void push(SampleRow& row, Emit& emit) override {
    held_.push(row);
    corrector_->addSample(row.mdTime, placed_);
    pass(emit);
  }
  void fix(const GPSData& fix, Emit& emit) override {
    corrector_->addFix(fix, placed_);
    pass(emit);
  }
  void flush(Boundary boundary, Emit& emit) override {
    if (boundary != Boundary::Run) return;
    corrector_->finish(placed_);
    pass(emit);
  }

private:
  // The rows the corrector has placed go on, in the order they came.
  void pass(Emit& emit) {
    for (const CorrectedPosition& p : placed_) {
      SampleRow& row = held_.front();
      // A row the engine could not place stays unplaced; one the corrected track does not reach
      // (past the last fix moved by the latency) loses its position rather than keep the
      // antenna's.
      if (!row.positionMissing) {
        if (p.placed) {
          row.x = p.easting;
          row.y = p.northing;
          row.latitude = p.latitude;
          row.longitude = p.longitude;
        } else {
          row.x = row.y = row.latitude = row.longitude = 0.0;
          row.positionMissing = true;
        }
      }
      emit.row(row);
      held_.pop();
    }
    placed_.clear();
  }

  // The rows held, first in first out, in slots reused from row to row (a row is large: a
  // queue that allocates per row would cost more than the placing).
  class HeldRows {
  public:
    void begin(const RunFacts& facts) { copy_ = rowspans::RunRowCopy(facts); }
    void push(const SampleRow& row) {
      if (count_ == slots_.size()) grow();
      copy_.copy(row, slots_[(first_ + count_) % slots_.size()]);
      ++count_;
    }
    SampleRow& front() { return slots_[first_]; }
    void pop() {
      first_ = (first_ + 1) % slots_.size();
      --count_;
    }

  private:
    void grow() {
      std::vector<SampleRow> wider(std::max<std::size_t>(64, 2 * slots_.size()));
      for (std::size_t i = 0; i < count_; ++i) copy_.copy(slots_[(first_ + i) % slots_.size()], wider[i]);
      slots_ = std::move(wider);
      first_ = 0;
    }
    rowspans::RunRowCopy copy_;  // the row's arrays only as far as the run's rows fill them
    std::vector<SampleRow> slots_;
    std::size_t first_ = 0, count_ = 0;
  };

  std::unique_ptr<AntennaCorrection> corrector_;
  HeldRows held_;
  std::vector<CorrectedPosition> placed_;
};

}  // namespace

bool positionsOn(const RunFacts& facts, const SinkNeeds&) { return facts.gpsSurvey && facts.antenna.placesByTime(); }

std::unique_ptr<Stage> makePositionsStage(const StageContext&) { return std::make_unique<PositionsStage>(); }

}  // namespace pelto::stages
