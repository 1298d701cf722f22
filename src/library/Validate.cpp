/*
 * Cross-validates a database for several exponents in one engine run and picks the best of them.
 * Every exponent passes the checks of an ordinary grid request first, so one bad value stops the
 * call before the run. The figures then become coverage rows in the same order, which lets the
 * recommended row index the public figures.
 */
#include "dtmgrid/Validate.h"

#include <cmath>
#include <limits>

#include "database/PointDatabase.h"
#include "grid/CrossValidation.h"
#include "grid/Recommendation.h"
#include "library/Bridge.h"

namespace dtmgrid {

ValidateResult Validate(const Database& database, const ValidateRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    if (request.exponents.empty()) throw UsageError("no exponent to validate");
    for (double exponent : request.exponents) {
      GridRequest check;
      check.method = Method::Idw(exponent, request.block);
      check.threads = request.threads;
      dtm::library::CheckGridRequest(check);
    }
    const Database::Impl& db = database.impl();
    dtm::ValidationRequest run{*db.database, db.shape, request.exponents, request.threads, request.keepEstimates,
                               dtm::IdwMethod(2, request.block)};
    dtm::ValidationResult done = dtm::CrossValidate(run, progress, "Validating");
    ValidateResult result;
    std::vector<dtm::RowCoverage> rows;
    // With 90 points estimated and 10 not, the row reads 90 of 100. With none estimated the error
    // becomes NaN, so a meaningless rmse is not compared.
    for (const dtm::ValidationFigures& f : done.figures) {
      result.figures.push_back({f.exponent, f.estimated, f.notEstimated, f.meanError, f.meanAbsoluteError, f.rmse,
                                f.largestError, f.largestPoint, f.rSquared});
      // One grid for every exponent: its empty nodes are the same.
      rows.push_back({f.estimated, f.estimated + f.notEstimated, 0, 1,
                      f.estimated > 0 ? f.rmse : std::numeric_limits<double>::quiet_NaN()});
    }
    // One empty name for each row; the choice is read back by its index, not by name.
    const std::vector<std::string> names(rows.size());
    const dtm::Recommendation best = dtm::Recommend(rows, names);
    // An index past the end means no row was recommended, and the exponent is then NaN, which
    // callers must test with isnan.
    result.bestExponent = best.row < result.figures.size() ? result.figures[best.row].exponent
                                                            : std::numeric_limits<double>::quiet_NaN();
    result.estimates = std::move(done.estimates);
    result.estimated = std::move(done.estimated);
    return result;
  });
}

}  // namespace dtmgrid
