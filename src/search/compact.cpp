// The compact search with the statistics scorer, the search of score_suffstat
// and of learn_dag(), and its restarts.
#include "search/compact.h"

namespace quillet {

template class compact_search<stat_scorer>;
template int restart<compact_search<stat_scorer>>(stat_scorer&, const search_settings&, int, int,
                                                  compact_state&, const int*, int, double*, int*,
                                                  int*, int*, stop_reason*);

}  // namespace quillet
