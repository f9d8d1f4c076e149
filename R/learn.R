#' Learn a Gaussian Bayesian network
#'
#' Finds the directed acyclic graph over the columns of `data` that lowers the
#' score most, each node scored by the BIC of its least-squares regression on
#' its parents (or another penalty, see `penalty`): exactly where the network
#' is small enough, by a search over node orders elsewhere, or by greedy hill
#' climbing over single-arc additions, deletions and reversals.
#'
#' @section Methods:
#' Three searches over the same scores, each of them kept by every
#' constraint (`whitelist`, `blacklist`, `tiers`, `max_parents`):
#' * `"exact"`: the optimum of the score, the DAG of least total score among
#'   all DAGs the constraints allow, by dynamic programming over the subsets
#'   of the nodes (Silander and Myllymaki, UAI 2006), with parent sets pruned
#'   by bounds on their scores.  Markov-equivalent DAGs have the same score, so
#'   every DAG of the optimum's equivalence class is optimal too ([cpdag()]
#'   gives the class); of equal scores the search keeps the DAG that the node
#'   names decide, so the result is the same for every order and unit of the
#'   columns.  Its cost doubles with every node: on this package's benchmark
#'   (`bench/RESULTS.md`, one core) 0.01 s at 12 nodes, 0.1 s at 16, 1.3 to
#'   1.6 s at 20, 18 s and 560 MB at 24, 7 minutes and 14 GB at 28 (the most
#'   this machine's memory allowed); `max_parents` cuts it (22 nodes with at
#'   most 3 parents: 0.8 s instead of 5 s).  Memory and time are estimated
#'   before anything is allocated, and a problem beyond the memory available
#'   is refused with the estimate and the ways out.
#' * `"order"`: a search over orders of the nodes, in the spirit of the
#'   permutation searches GRaSP (Lam, Andrews and Ramsey, UAI 2022) and BOSS
#'   (Andrews et al., NeurIPS 2023): every order implies a DAG, each node
#'   taking the parents that growing and then shrinking its parent set among
#'   the nodes before it gives; the search moves one node at a time to the
#'   position that lowers the total score most until no move helps, from the
#'   stable order of `order` and from up to `orders - 1` other orders (512
#'   orders up to 20 nodes, 64 from 21 nodes halving every 10 nodes to 4 at
#'   64; beyond, 8 up to 500 nodes, 4 at 1000, 2 at 2000 and one from 2700,
#'   stopping early after three starts in a row that end no lower; every one
#'   of `orders` given runs).  Up to 64
#'   nodes every node also knows the best parent set among its first
#'   candidates exactly (its parent pool: every candidate up to 18 nodes),
#'   which grow-shrink alone misses when the data are few.  Beyond 64 nodes
#'   the starts take every node's parents among a short list of candidates
#'   chosen from the data (a forward selection over all other nodes and the
#'   strongest correlations, widened wherever a node would gain from a
#'   predecessor outside it), the starts after the first alternate between
#'   the best order so far with a twentieth of its nodes moved and a fresh
#'   order, and up to 2000 nodes the best order is then settled once more
#'   over every candidate.  The search's memory is estimated before it runs
#'   and bounded (see Settings the search cannot run).  The hill climbing
#'   then starts from its graph, so the result is also a local optimum of
#'   single-arc moves.  On the benchmark (`bench/QUALITY.md`) the order
#'   search alone reached the exact optimum's score on 191 of 192 networks of
#'   10 to 20 nodes (n = 50 to 5000), its equivalence class 0.02 arcs from
#'   the optimum's on average, in 0.02 s at 10 nodes to 1.4 s at 20; at 50
#'   to 1000 nodes it found graphs scoring better than the true ones where
#'   one climb in the given order ends 150 to 8500 above them; 1000 nodes
#'   with n = 5000 take 13 to 37 s, 2000 nodes with 500 rows and
#'   `max_parents = 3` 20 to 30 s.
#' * `"climb"`: the hill climbing alone, from the empty graph or `start`, over
#'   one or several node orders (see Node orders), with random `restarts`
#'   and weighted moves (`temperature`) when asked.  It is the fastest
#'   (1.5 s at 1000 nodes and n = 5000) and ends at a local optimum, which on
#'   networks of a few dozen nodes or more is often far from the best.
#' * `"auto"` (the default): the exact search when its estimate is at most 5
#'   seconds and a quarter of the memory available, otherwise the order
#'   search; the climb when `restarts`, `temperature` or `start` are given,
#'   which only it reads.  The estimate counts the rows, with which the
#'   parent sets the search keeps grow: without a parent limit it allows up
#'   to 22 nodes with up to 1000 rows, 21 with 2000, 20 with 5000 and 19
#'   with 20,000, and 24 nodes with `max_parents = 3` at any n.  On the
#'   benchmark (`bench/RESULTS.md`, 16 to 24 nodes, 100 to 20,000 rows, one
#'   core) the searches it allowed took at most 3.9 s, 22 nodes 1.5 to 3.2 s
#'   with up to 500 rows; the order search took 0.1 to 0.5 s there but
#'   missed the optimum on some data sets from 20 nodes on.
#'
#' "Optimal" always means the least score among the DAGs the constraints
#' allow, for the score and the data given: with few rows many graphs score
#' almost alike, and the optimum of the score need not be the true network.
#'
#' Only `restarts` and `temperature` are random, and they draw from R's
#' generator (call [set.seed()] first; over several node orders, from seeds
#' drawn from it, see Node orders).  Every other search gives the same
#' graph on every call and leaves R's random stream as it was: the extra node
#' orders of the order search and of the climb come from a generator of the
#' package's own, seeded by `seed`, as permutations of the stable order, so
#' they too are the same for every order and unit of the columns.
#'
#' @section Node orders:
#' Of two moves that change the score equally (adding `a -> b` or `b -> a` to
#' nodes without parents, for instance) the climb takes the one into the
#' node that comes first, so the graph it finds depends on the order of the
#' nodes.  Unless `order = "given"`, the nodes are first put into an order
#' computed from the correlation matrix of `data` (ties broken by node name),
#' the search runs in that order and the result is reported in the order of
#' the columns.  The learned graph is then the same, by node names, for every
#' order and every rescaling of the columns.  The statistics are
#' `"strength"` (the sum of a node's squared correlations with the others),
#' `"r2"` (the share of its variance the other nodes explain) and
#' `"partial"` (the sum of its squared partial correlations); nodes come in
#' increasing order of the statistic, or decreasing with the `"_desc"` forms.
#' `"r2"` and `"partial"` invert the correlation matrix, which costs
#' O(p^3): minutes at 10,000 nodes, where `"strength"` or `"given"` cost
#' little.
#'
#' With `orders = k`, the climb runs on `k` orders: the one `order` gives,
#' then `k - 1` permutations of it, and the lowest total score is kept;
#' scores within `tol` of each other count as equal, and the earlier order
#' wins.  The orders are climbed on `threads` threads (on `cluster` or a
#' `future` plan when given, see `backend`).  With restarts or weighted
#' moves each order draws from the package's own generator seeded by a seed
#' of its own, the seeds drawn from R's generator up front, so the result
#' depends on [set.seed()] only, not on where the orders run or on how many
#' threads climb them.
#'
#' The climb's defaults `order = "partial"`, `orders = 12` were chosen by an
#' earlier run of the quality benchmark (simulated networks of 50 to 200
#' nodes): twelve orders took 7.2 times as long as one search and left 0.215
#' times its excess over the best score any setting found; ten restarts in
#' each order gained 0.01 to 0.02 more for 5% to 18% more time.  With
#' `order = "given"` the default is one order: the plain search of the
#' columns as they are.
#'
#' @param data numeric matrix or data frame, one column per node.
#' @param whitelist,blacklist arcs forced into or kept out of the graph: a
#'   p x p 0/1 matrix, or a data frame with the `from` and `to` nodes.
#' @param start optional start graph of the climb (same forms as `whitelist`).
#' @param score `"bic"` (penalised) or `"loglik"` (unpenalised: the same as
#'   `penalty = 0`).
#' @param standardize scale every column to mean 0 and sd 1 first.
#' @param threshold a move is made only when it lowers the score by more than
#'   this (the search stops at the first best move whose change is not below
#'   `-threshold`).
#' @param tol changes smaller than this count as ties.
#' @param max_steps most moves of one search.  By default 200 or 10 per node,
#'   whichever is more, plus room for the `perturb` moves of each restart.
#'   Without restarts a large limit costs memory only for the moves the
#'   search makes; with restarts the whole history is allocated up front.
#' @param restarts,perturb random restarts and random moves per restart.  A
#'   restart needs `perturb` free history rows after the first search; when
#'   `max_steps` leaves fewer, no restart runs and a warning says so.
#' @param temperature how random the choice of moves is: `NULL` or `0` for
#'   the plain search, which makes the best move at every step; a positive
#'   number (or one per step, `max_steps` values) for moves drawn at random,
#'   more randomly the higher it is. See the Weighted moves section.
#' @param method the search: `"auto"`, `"exact"`, `"order"` or `"climb"`
#'   (see Methods).
#' @param order how the nodes are ordered before the order search and the
#'   climb, which break ties between equal moves by node position: `"given"`
#'   keeps the columns as they are; the other choices order the nodes by a
#'   statistic of their correlations (see Node orders), so that the result
#'   does not depend on the order or the units of the columns.  The exact
#'   search breaks ties by node names and ignores it.
#' @param orders how many orders of the nodes the search runs from, keeping
#'   the best total score.  The orders mean a different thing in each method:
#'   for `method = "order"` they are the start orders the order search moves
#'   nodes from (by default 512 up to 20 nodes, 64 from 21 nodes halving
#'   every 10 nodes to 4 at 64, then at most 8 up to 500 nodes, 4 at 1000, 2
#'   at 2000 and one from 2700, stopping after three starts in a row that end
#'   no lower; a number given here all run); for the climb they are the node
#'   orders that break its ties, one climb in each (by default 12, or 1 with
#'   `order = "given"`).  In both the first is the order `order` gives and
#'   the others are permutations of it.  The exact search ignores it.
#' @param seed the seed of the package's own generator that draws the extra
#'   node orders (R's random stream is not used for them).
#' @param backend,cluster where the climbs of several node orders run, as in
#'   [bootstrap_dags()]: `"auto"` runs them on `cluster` when one is given,
#'   on the current `future::plan()` when it is not sequential, and in this
#'   R process on `threads` otherwise.  The result is the same on every
#'   backend.  Only the climb runs there: with `method = "exact"` or
#'   `"order"` (or `"auto"` choosing them) a `cluster` is refused, as is an
#'   explicit `backend` other than `"sequential"`; the order search runs its
#'   start orders on `threads` instead.
#' @param threads the most threads one learn runs on (see Threads).  `NULL`
#'   (the default) takes the option `quillet.threads`, else every core this
#'   R process may run on; at most 2 under R CMD check.
#' @param max_parents the most parents a node may have (`NULL`: no limit).  A
#'   move that would give a node more is never made; a `whitelist` or `start`
#'   graph that gives a node more is refused.  With more columns than rows,
#'   or few rows for the parents a node could have, a small limit keeps every
#'   regression well inside the rows (see Data the model cannot support).
#' @param tiers knowledge of which nodes can come before which: a list of
#'   character vectors of node names, earlier tiers first, such as
#'   `list(c("a", "b"), "c")`.  No arc may go from a node of a later tier
#'   into one of an earlier tier; arcs within a tier and into later tiers are
#'   free.  Every node must be in exactly one tier.  The forbidden arcs join
#'   the `blacklist`.
#' @param penalty what a node pays for its parents: `"bic"` (k log(n) for k
#'   parents, the default), `"aic"` (2 k, Akaike's criterion), `"ebic"` (the
#'   extended BIC, k log(n) + 2 gamma log(choose(p - 1, k)), which also pays
#'   for the number of parent sets of size k a node could have among the
#'   other p - 1 nodes, and so keeps graphs over many nodes sparse),
#'   `"ebic_fd"` (the extended BIC in the form Foygel and Drton give for a
#'   whole graph, k (log(n) + 4 gamma log(p))), or a number c >= 0
#'   (c k log(n): 1 is BIC, 0 the unpenalised score).  [quillet-package]
#'   compares them, and says how they relate to bnlearn's scores.
#' @param ebic_gamma the `gamma` of `penalty = "ebic"` and `"ebic_fd"`, from
#'   0 (BIC) to 1; 0.5 by default.
#' @param em settings of structural EM with missing values (see Missing
#'   values): `NULL` for the defaults, or a list naming some of `searches`
#'   (at most this many searches, default 50), `iterations` (at most this
#'   many EM iterations per graph, default 1000) and `tol` (default 1e-8).
#'   Not used on complete data.
#' @param progress report on the console how a long search goes: the
#'   climb's moves and score so far, each restart and each node order with
#'   its index and score, the exact search's parent sets node by node and
#'   its subsets a layer at a time (every subset of the first k nodes), the
#'   order search's start orders, and every search's final score.  At most
#'   one report a second, after the first second (the option
#'   `quillet.progress_seconds` sets another interval), and the final score
#'   of every search always; one line overwritten in an interactive session,
#'   a line per report under `Rscript` and in other sessions that are not
#'   interactive.  On by default in interactive sessions only.
#' @section Weighted moves:
#' With a positive `temperature` \eqn{\tau}{tau}, every step draws one of the
#' open moves, or "no move", at random. Let \eqn{\Delta_m}{D_m} be the score
#' change of move m and \eqn{\Delta^*}{D*} the best (lowest) of them; move m
#' is drawn with probability proportional to
#' \deqn{\exp(-(\Delta_m - \Delta^*) / \tau)}{exp(-(D_m - D*) / tau)}
#' and "no move" as a move with change 0, in proportion to
#' \eqn{\exp(\Delta^* / \tau)}{exp(D* / tau)}. Changes within `tol` of the best
#' count as equal to it. The score changes are on the scale of the score (see
#' [quillet-package]), so a move worse than the best by \eqn{\tau}{tau} is
#' \eqn{e}{e} times less likely than the best. As \eqn{\tau}{tau} grows the
#' draw approaches the uniform one over the open moves and "no move" (`Inf`
#' gives it exactly); as it falls it approaches the best move, and `0` (or
#' `NULL`) is the plain search. Drawing "no move", or a move that would not
#' lower the score by more than `threshold`, ends the search, so at high
#' temperatures searches end early. The core
#' weighs by \eqn{\exp(-(\Delta_m - \Delta^*) \beta)}{exp(-(D_m - D*) beta)}
#' with the multiplier \eqn{\beta = 1/\tau}{beta = 1/tau}; with one
#' temperature per step, a step at temperature 0 keeps only the moves within
#' `tol` of the best and draws among them. Draws are made only at steps where
#' the best move would continue the search.
#' @return an object of class `quillet_dag`: a list with `adjacency` (the
#'   named 0/1 adjacency matrix), `arcs` (a `from`/`to` data frame),
#'   `history` (the moves of the climb: from the empty graph or `start`, or,
#'   after the order search, from its graph; none for the exact search),
#'   `node_score` and `score` (see [quillet-package] for the score), `nodes`,
#'   `score_type`, `method` (the search that ran), `search` (the exact or
#'   order search's own figures), `orders` (the climb: one row per node order
#'   searched, with its score) and `stop_reason`: `"optimum"` (the exact
#'   search's optimum), `"local optimum"` (no move lowers the score by more
#'   than `threshold`),
#'   `"step limit"` (`max_steps` moves were made and a move would still
#'   lower the score; after random restarts, that the accepted restart used
#'   every row of its history) or `"no move drawn"` (a weighted draw
#'   chose no move, or a move that does not lower the score, although
#'   another move would have lowered it).
#'   A node whose regression cannot be solved has the node score `NA`, one
#'   that its parents fit exactly has `-Inf`, and the total follows (a warning
#'   names those nodes).
#' @section Data the model cannot support:
#' Every node is regressed on its parents by least squares, and some data
#' leave regressions that cannot be solved or that fit exactly.
#' `learn_dag()` warns once, naming the columns, when
#' * a column is constant (without `standardize`; with it, a constant column
#'   is an error): drop the column, or blacklist the arcs into and out of it;
#' * columns are linearly dependent, such as a copied column or one that is
#'   the sum of others (found from the rank of the centred data, not only by
#'   comparing pairs): drop one column of each set, or blacklist the arcs
#'   among them; standardising does not help here;
#' * there are no more rows than coefficients in the largest regression the
#'   search can form (all other nodes as parents, those the blacklist and
#'   `max_parents` allow, plus the intercept): blacklist arcs into those
#'   nodes, use more observations, or set `max_parents`.
#'
#' With more columns than rows (p >= n, as in gene-expression data) the
#' columns are always linearly dependent and a node with n - 1 parents or
#' more fits exactly, so without a limit the search adds arcs up to its step
#' limit.  The warning then says so once, without naming every combination,
#' and suggests the remedy: `max_parents` (a few parents per node).  A
#' stronger penalty is no remedy: `penalty = "ebic"`, whose penalty grows
#' with the number of parent sets of a given size, keeps some searches (a
#' climb in a given order, say) away from the exact fits, but an exact fit
#' scores -Inf under any penalty, and the order search and the climb from
#' other node orders still reach them (60 columns of 30 rows: 14 and 1 nodes
#' fitted exactly).
#'
#' Dependent columns are found from the cross-products of the columns: every
#' combination when the columns are few for the rows (up to 300 columns, and
#' up to 2000 while there are ten times as many rows), otherwise only copies
#' of a column up to scale; a larger combination then shows in the learned
#' network, whose node scores say NA or -Inf where a regression meets it.
#'
#' Data whose deviations from the column means are beyond about `1e150` (less
#' with many rows) or below about `1e-150`, or, without `standardize`, whose
#' values are beyond about `1e150`, would overflow or underflow the sums of
#' squares of the regressions; they are refused.  Rescale such columns (for
#' example by a power of 10) or set `standardize = TRUE` when only their
#' values, not their spread, are large.
#' @section Missing values:
#' When `data` holds missing values (`NA`), `learn_dag()` learns by
#' structural EM (Friedman, UAI 1998), for every method: the searches read
#' their data through the means and cross-products of the columns, so each
#' runs unchanged on expected ones.  From the means and variances of the
#' observed values (the network without arcs) it alternates
#' 1. the E-step under the current network: the expected means and
#'    cross-products of the columns given the observed values (exact, as in
#'    [fit_dag()]);
#' 2. the search this call asks for, with all its settings, on those
#'    statistics, handed to it as they are (no rows are built from them);
#' 3. EM for the graph found ([fit_dag()]'s, to `em$tol`), which gives the
#'    next network;
#'
#' and stops when the search finds no graph that scores better (by more
#' than `tol`) on the expected statistics than the graph whose fit gave
#' them (a fixed point: that graph is kept); as in Friedman's structural
#' EM, a graph is taken only when it does, so the observed-data score falls
#' at every search.  It also stops when a graph found before comes back (a
#' cycle; the graph of the cycle with the best observed-data score is kept)
#' or after `em$searches` searches (with a warning; again the best graph
#' visited).  The observed-data score of a graph is -2 times the
#' observed-data log-likelihood of its EM fit less p n (1 + log 2 pi), plus
#' the penalty: the score of [score_dag()] with missing values, and on
#' complete data the usual score.
#'
#' Cost: each search costs what it costs on complete data of n rows less
#' the pass over the rows (the statistics are handed to it in O(p^2)); each
#' EM iteration O(n p^2) for the cross-products and O(|M| p) per row with
#' |M| missing cells.  On this package's benchmark (`bench/RESULTS.md`, one
#' core: 20 to 200 nodes, 1000 to 5000 rows, 10% of the values missing at
#' random) 19 of 21 runs ended at a fixed point and 2 at a cycle; up to 100
#' nodes after 3 to 11 searches and 25 to 107 EM iterations in all, in 1.3
#' to 6.2 s, and at 200 nodes and 2000 rows after 8 to 31 searches in 10 to
#' 43 s: 3 to 125 times a learn on the complete data (mostly for the EM
#' iterations); its class was mostly about
#' as far from the complete-data learn as a learn on 90% of the complete
#' rows is, and its graph scored at least as well on the observed values.  The result is the last search's
#' network with `missing`: the number of missing `cells`, their `share`,
#' the number of missingness `patterns`, the `searches` run, the EM
#' iterations (`em_iterations`), why it stopped (`stop`: `"fixed point"`,
#' `"cycle"` or `"search limit"`), the observed-data `loglik` and `score`
#' of the graph returned, one row per search in `trace`, and the `seconds`
#' taken.  Its `node_score` are those of the graph on the expected
#' statistics of its EM fit.  Infinite values and columns without an
#' observed value are refused.  With no more rows than columns the expected
#' statistics are warned about as complete data are (see Data the model
#' cannot support), and the search needs what it would need there: a small
#' `max_parents` (`penalty = "ebic"` keeps some searches inside the rows,
#' not every one; when a search reaches an exact fit, EM stops on the first
#' node its parents fit exactly, naming it).  The options `quillet.scorer = "rows"`
#' and `quillet.follow_rows`, which make a search read the rows, are refused:
#' there are none.
#' @section Settings the search cannot run:
#' Every number setting must be finite.  `max_steps`, `orders`, the number of
#' nodes and (in [bootstrap_dags()]) `replicates` are refused, before
#' anything is allocated, when the arrays they imply exceed the core's 32-bit
#' indices or the memory available: the estimate counts the move history and
#' per-step records, the p x p working arrays (the cross-products of the
#' columns, the cache of score changes), a copy of the data when one is
#' needed, the results of every node order, and the stack of bootstrap
#' networks.  The memory available is `MemAvailable` from
#' `/proc/meminfo` where that exists, else 8 GB; the option
#' `quillet.memory_limit` (in bytes) overrides both.
#'
#' The order search keeps what it has learned about every node's parent
#' sets (its grow-shrink trees) within a budget: by default a quarter of the
#' memory available and at most 2000 bytes per pair of nodes (2 GB at 1000
#' nodes, 256 MB at least); the option `quillet.order_budget` (in bytes)
#' sets another.  Beyond the budget it forgets what it used least and works
#' it out again when needed, so a smaller budget costs time, never a
#' different graph (at 1000 nodes and n = 2000, 150 bytes per pair of nodes
#' held the whole learn within about 300 bytes per pair, at about twice the
#' time).  A search that would not fit even its least is refused before it
#' starts, with the estimate and the ways out: `max_parents`, fewer nodes, or
#' a lower budget.
#' @section Threads:
#' A learn runs on up to `threads` threads: the pass over the data that forms
#' its cross-products (split by columns of the matrix), the exact search's
#' parent sets (a node a thread: most of its time up to 22 nodes; the nodes
#' under way at once hold their tables together, so its peak memory grows
#' with the threads), the climbs of several node orders (`method =
#' "climb"` with `orders` > 1, as many at once as the memory available
#' holds) and the order search's moves, tucks and lookups (batches of them
#' at once, their results taken in the order one thread takes them; a thread
#' for every hundred nodes, so below 200 nodes the order search runs on
#' one).  The work is split into fixed pieces, each drawing any random
#' number from a seed of its own, and the pieces'
#' results are combined in their order, so the result is the same, bit for
#' bit, for every number of threads.  The threads never call R: Ctrl-C is
#' noticed by R's own thread between short waits and stops them within a
#' second.
#'
#' By default (`threads = NULL`) a learn takes the option `quillet.threads`
#' when it is set, else every core this R process may run on (its CPU
#' affinity, as `nproc` counts them).  [bootstrap_dags()] and [cv_dag()]
#' divide that number among the workers that learn at once (4 workers of a
#' 16-core machine: 4 threads each), and so does a climb over node orders on
#' a cluster.  Under R CMD check (the environment variable
#' `_R_CHECK_LIMIT_CORES_` set, as `--as-cran` sets it) no learn runs on
#' more than 2 threads, whatever is asked.
#'
#' @section Interrupting:
#' A long search stops within about a second of Ctrl-C (the search checks at
#' every step, restart and perturbation attempt, and during the first scoring
#' of all moves; the pass over the data that forms its cross-products, the
#' inverse of the correlation matrix behind `order = "r2"` and `"partial"` and
#' the check for dependent columns check between blocks of their work) and
#' signals R's usual interrupt condition, which
#' `tryCatch(..., interrupt = )` catches; nothing is returned.  R's random
#' number stream is not put back as it was before the call: it holds the state
#' after the last draws the search made before it stopped.  Call `set.seed()`
#' again before repeating a call whose result must be reproduced.
#' @seealso [bootstrap_dags()], [consensus_dag()], [plot.quillet_dag()].
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' fit <- learn_dag(data)   # seven nodes: the exact optimum
#' fit
#' fit$arcs
#' cpdag(fit)               # every DAG of this class scores the same
#'
#' # The order search and the hill climbing on the same data
#' learn_dag(data, method = "order")
#' learn_dag(data, method = "climb")
#'
#' # Constraints by node name
#' learn_dag(data, blacklist = data.frame(from = "predators", to = "rainfall"))
#'
#' # Random restarts, reproducible with set.seed()
#' set.seed(1)
#' learn_dag(data, restarts = 5, perturb = 3)
#'
#' # At most two parents per node, the extended BIC, and a time order
#' early <- c("rainfall", "sunlight")
#' learn_dag(data, max_parents = 2, penalty = "ebic",
#'           tiers = list(early, setdiff(names(data), early)))
#'
#' # With a tenth of the values missing: structural EM
#' holes <- as.matrix(data)
#' set.seed(2)
#' holes[sample(length(holes), length(holes) / 10)] <- NA
#' learned <- learn_dag(holes)
#' learned
#' learned$missing$trace
#' compare_dags(learned, learn_dag(data))
#' @export
learn_dag <- function(data, method = c("auto", "exact", "order", "climb"), whitelist = NULL,
                      blacklist = NULL, start = NULL,
                      score = c("bic", "loglik"), standardize = FALSE,
                      threshold = 0, tol = 1e-6, max_steps = NULL,
                      restarts = 0L, perturb = 1L, temperature = NULL,
                      order = "partial", orders = NULL,
                      backend = c("auto", "sequential", "parallel", "future"),
                      cluster = NULL, threads = NULL, max_parents = NULL, tiers = NULL,
                      penalty = "bic", ebic_gamma = 0.5, progress = interactive(), seed = 1L,
                      em = NULL) {
  # Checked on complete data too, where it is not used.
  check_em(em)
  if (anyNA(data)) {
    settings <- mget(setdiff(names(formals(learn_dag)), c("data", "em")))
    return(learn_missing(data, settings, em))
  }
  learn_search(data, method, whitelist, blacklist, start, score, standardize, threshold, tol,
               max_steps, restarts, perturb, temperature, order, orders, backend, cluster,
               threads, max_parents, tiers, penalty, ebic_gamma, progress, seed)
}

# learn_dag() on complete `data`, or, with `moments` (a list of `n`, `means`,
# the centred cross-products `cross` and the `nodes`, as prepare_moments()
# reads it), on data of which only those statistics are known (structural
# EM's expected ones); `data` is then not read.  The other arguments are
# learn_dag()'s.
learn_search <- function(data, method, whitelist, blacklist, start, score, standardize,
                         threshold, tol, max_steps, restarts, perturb, temperature, order, orders,
                         backend, cluster, threads, max_parents, tiers, penalty, ebic_gamma,
                         progress, seed, moments = NULL) {
  method <- check_method(method)
  restarts <- check_count(restarts, "restarts")
  perturb <- check_count(perturb, "perturb")
  progress <- check_flag(progress, "progress")
  seed <- check_seed(seed)
  order <- check_order(order)
  asked_backend <- !identical(backend, eval(formals(learn_dag)$backend)) && !identical(backend, "auto")
  backend <- resolve_backend(backend, cluster)
  threads <- check_threads(threads)
  # Without a step limit from the user, the history gets room for the
  # perturbation moves on top of the default limit, so a search that ends
  # before its limit always leaves the restarts the rows they need.
  args <- search_arguments(data, whitelist, blacklist, start, score, standardize,
                           threshold, tol, max_steps, temperature,
                           room = if (restarts > 0) perturb else 0L, restarts = restarts,
                           max_parents = max_parents, tiers = tiers, penalty = penalty,
                           ebic_gamma = ebic_gamma, orders = orders, order = order,
                           threads = learn_threads(threads), moments = moments)
  on.exit(release_prepared(args$prepared))
  if (restarts > 0 && length(args$nodes) < 2) stop_arg("`restarts` need at least 2 nodes")
  method <- choose_method(method, args, restarts)
  check_backend_for(method, backend, cluster, asked_backend)
  if (method != "climb") backend <- "sequential"
  # The climbs on the workers of a cluster or a future plan share the
  # default threads.
  if (backend != "sequential") args$threads <- learn_threads(threads, backend_workers(backend, cluster))
  args$progress <- progress
  learn_by_method(args, method, order, orders, restarts, perturb, backend, cluster, seed)
}

# Refuses a cluster or another backend asked for a method other than the
# climb: only the climb's node orders run on other R processes; the exact
# and the order search run within this one, the order search on `threads`.
# A backend chosen by "auto" from the current future plan is left aside.
check_backend_for <- function(method, backend, cluster, asked = FALSE) {
  if (method == "climb") return(invisible(TRUE))
  search <- if (method == "order") "the order search" else "the exact search"
  where <- if (method == "order") {
    "it runs its start orders on `threads` in this R process"
  } else {
    "it runs in this R process"
  }
  if (!is.null(cluster)) {
    stop_arg("`cluster` runs the climb's node orders on other R processes, not ", search,
             " (method = \"", method, "\"): ", where, "; leave out `cluster`, or use",
             " method = \"climb\"")
  }
  if (asked && backend != "sequential") {
    stop_arg("`backend = \"", backend, "\"` runs the climb's node orders, not ", search,
             " (method = \"", method, "\"): ", where, "; leave out `backend`, or use",
             " method = \"climb\"")
  }
  invisible(TRUE)
}

# The seed of the internal generator that draws extra node orders: a whole
# number (any integer; NA is refused).
check_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max) {
    stop_arg("`seed` must be a whole number (an integer)")
  }
  as.integer(seed)
}

# Validates and converts everything a search needs; shared with bootstrap_dags().
# `room` extra history rows are added when `max_steps` is not given; the
# memory check counts the working copies of `restarts` when there are any,
# and the results of `orders` node orders.  The data are prepared here (one
# pass that forms their statistics, which the data checks, every search and
# the node scores read), and warned about.  With `moments` (see
# learn_search()) the statistics are prepared from them and `data` is not
# read.
search_arguments <- function(data, whitelist, blacklist, start, score, standardize,
                             threshold, tol, max_steps, temperature, room = 0L,
                             restarts = 0L, max_parents = NULL, tiers = NULL,
                             penalty = "bic", ebic_gamma = 0.5, orders = NULL,
                             order = "given", threads = 1L, moments = NULL) {
  if (is.null(moments)) {
    data <- check_data(data, finite = FALSE)
    nodes <- colnames(data)
    n <- nrow(data)
  } else {
    data <- NULL
    nodes <- moments$nodes
    n <- moments$n
  }
  p <- length(nodes)
  penalty <- penalty_setting(score, penalty, ebic_gamma, n, p)
  standardize <- check_flag(standardize, "standardize")
  fixed_steps <- !is.null(max_steps)
  if (!fixed_steps) max_steps <- max(200L, 10L * p)
  max_steps <- check_count(max_steps, "max_steps", min = 1L)
  thr <- -check_number(threshold, "threshold", min = 0)
  tol <- check_number(tol, "tol", min = 0)
  if (!is.null(temperature) &&
      (!is.numeric(temperature) || anyNA(temperature) ||
       !(length(temperature) %in% c(1, max_steps)) || any(temperature < 0))) {
    stop_arg("`temperature` must be one non-negative number (Inf included) or one per step (",
             max_steps, " values)")
  }
  max_parents <- if (is.null(max_parents)) NULL else check_count(max_parents, "max_parents")
  orders <- check_orders(orders, order, p)
  # All zero is the plain best-move search, exactly.
  draw <- !is.null(temperature) && any(temperature > 0)
  # Sizes are checked before any p x p matrix exists, counting the most
  # whitelisted arcs an acyclic graph can hold.
  maxstep <- as.double(max_steps) + if (fixed_steps) 0L else room
  constrained <- !is.null(whitelist) || !is.null(blacklist) || !is.null(tiers)
  # The results of the climb's node orders are counted once the method is
  # known (learn_by_method()): the order search's start orders keep a
  # score each.
  check_search_size(list(data = data, n = n, nodes = nodes, maxstep = maxstep, draw = draw,
                         standardize = standardize, whitelist = if (constrained) TRUE),
                    restarts, extra_rows = if (is.null(whitelist)) 0 else p * (p - 1) / 2)
  # Matrices of the constraints only when there are any.
  whitelist <- if (is.null(whitelist)) NULL else as_arc_matrix(whitelist, nodes, "whitelist")
  blacklist <- if (is.null(blacklist)) NULL else as_arc_matrix(blacklist, nodes, "blacklist")
  start_adj <- if (is.null(start)) NULL else as_arc_matrix(start, nodes, "start")
  blacklist <- tier_blacklist(tiers, nodes, blacklist, whitelist, start_adj)
  check_constraints(whitelist, blacklist, start_adj)
  check_parent_limit(max_parents, whitelist, "whitelist")
  check_parent_limit(max_parents, start_adj, "start")
  if (!is.null(whitelist)) maxstep <- maxstep + sum(whitelist)
  if (maxstep > .Machine$integer.max) {
    stop_arg("`max_steps` = ", format(max_steps, scientific = FALSE), " is too large: with ",
             "the history rows of the whitelist and the restarts it must be at most ",
             .Machine$integer.max)
  }
  # The core's multipliers: one value, or one per history row.
  temperature <- if (!draw) 0 else if (length(temperature) == 1) draw_multiplier(temperature) else
    rep_len(draw_multiplier(as.double(temperature)), maxstep)
  prepared <- if (is.null(moments)) prepare_data(data, standardize, threads = threads) else
    prepare_moments(moments, standardize)
  if (standardize) {
    constant <- nodes[prepared$lowest == prepared$highest]
    if (length(constant)) {
      stop_arg("`data` column `", constant[1], "` is constant and cannot be standardized")
    }
  }
  check_data_support(prepared, blacklist, standardize, max_parents, penalty$kind)
  list(data = data, moments = moments, prepared = prepared, cache = new.env(parent = emptyenv()),
       nodes = nodes,
       penalty = penalty, standardize = standardize, thr = thr, tol = tol,
       maxstep = as.integer(maxstep), whitelist = whitelist, blacklist = blacklist,
       start = start_adj, draw = draw, temperature = temperature, fixed_steps = fixed_steps,
       max_parents = max_parents, orders = orders, threads = as.integer(threads))
}

# The core weighs a move whose change is d above the best by exp(-d * beta);
# the user's temperature divides instead, so beta = 1 / temperature.  Inf is a
# uniform draw (beta = 0).  At temperature 0 (or so small that 1 / temperature
# overflows) beta is the largest double: moves tied with the best keep weight
# exp(0) = 1 and every other weight, the stay entry's included, underflows to 0
# without ever forming 0 * Inf.
draw_multiplier <- function(temperature) {
  pmin(1 / temperature, .Machine$double.xmax)
}

# The penalty of the node scores from `score`, `penalty` and `ebic_gamma`: a
# list with the core's `kind` (1 BIC, 2 none, 3 extended BIC, 4 a multiple of
# BIC's), its `gamma` and `multiplier`, and the `label` results print.  The
# penalties that are fixed multiples of k log(n) on data of `n` rows and `p`
# columns become kind 4: AIC's 2 k is 2 / log(n) times BIC's, and the
# extended BIC of a graph in Foygel and Drton's form, k (log(n) + 4 gamma
# log(p)), is 1 + 4 gamma log(p) / log(n) times BIC's.
penalty_setting <- function(score, penalty = "bic", ebic_gamma = 0.5, n = NULL, p = NULL) {
  score <- check_choice(score, c("bic", "loglik"), "score")
  gamma <- check_number(ebic_gamma, "ebic_gamma", min = 0)
  if (gamma > 1) stop_arg("`ebic_gamma` must be at most 1 (0 is BIC, 1 the strongest penalty)")
  out <- list(kind = 1L, gamma = gamma, multiplier = 1, label = "bic")
  named <- c("bic", "aic", "ebic", "ebic_fd")
  if (is.numeric(penalty)) {
    multiplier <- check_number(penalty, "penalty", min = 0)
    out$kind <- 4L
    out$multiplier <- multiplier
    out$label <- paste0("penalised (", format(multiplier), " log(n) per parameter)")
  } else if (is.character(penalty) && length(penalty) == 1 && !is.na(penalty) &&
             penalty %in% named) {
    if (penalty == "ebic") {
      out$kind <- 3L
      out$label <- paste0("ebic (gamma ", format(gamma), ")")
    } else if (penalty == "aic") {
      out$kind <- 4L
      out$multiplier <- 2 / log(n)
      out$label <- "aic"
    } else if (penalty == "ebic_fd") {
      out$kind <- 4L
      out$multiplier <- 1 + 4 * gamma * log(p) / log(n)
      out$label <- paste0("ebic_fd (gamma ", format(gamma), ")")
    }
  } else {
    stop_arg("`penalty` must be \"bic\", \"aic\", \"ebic\", \"ebic_fd\" or a number of at",
             " least 0 (a multiple of log(n) per parameter)")
  }
  if (score == "loglik") {
    if (out$kind != 1L) {
      stop_arg("`score = \"loglik\"` is the unpenalised score; give either it or `penalty`,",
               " not both (`penalty = 0` is the same score)")
    }
    out$kind <- 2L
    out$label <- "loglik"
  }
  out
}

# The blacklist with every arc from a later tier into an earlier one added
# (a new matrix when there was none).  `tiers`: a list of node-name vectors.
# A whitelisted arc or an arc of the start graph the tiers forbid is refused.
tier_blacklist <- function(tiers, nodes, blacklist, whitelist = NULL, start = NULL) {
  if (is.null(tiers)) return(blacklist)
  if (!is.list(tiers) || !length(tiers) ||
      !all(vapply(tiers, function(t) is.character(t) && length(t) > 0 && !anyNA(t), logical(1)))) {
    stop_arg("`tiers` must be a list of character vectors of node names, earlier tiers first,",
             " such as list(c(\"a\", \"b\"), \"c\")")
  }
  named <- unlist(tiers, use.names = FALSE)
  unknown <- setdiff(named, nodes)
  if (length(unknown)) {
    stop_arg("`tiers` names ", name_list(unknown), ", which ",
             if (length(unknown) == 1) "is not a column" else "are not columns", " of `data`")
  }
  twice <- unique(named[duplicated(named)])
  if (length(twice)) stop_arg("`tiers` puts ", name_list(twice), " in more than one tier")
  left <- setdiff(nodes, named)
  if (length(left)) {
    stop_arg("`tiers` leaves out ", name_list(left), "; put every node in a tier (arcs",
             " within a tier may go either way)")
  }
  level <- integer(length(nodes))
  for (k in seq_along(tiers)) level[match(tiers[[k]], nodes)] <- k
  forbidden <- outer(level, level, ">")
  for (arg in c("whitelist", "start")) {
    graph <- if (arg == "whitelist") whitelist else start
    if (is.null(graph)) next
    bad <- which(graph == 1L & forbidden, arr.ind = TRUE)
    if (nrow(bad)) {
      stop_arg("`", arg, "` has the arc from `", nodes[bad[1, 1]], "` (tier ", level[bad[1, 1]],
               ") to `", nodes[bad[1, 2]], "` (tier ", level[bad[1, 2]], "), which `tiers`",
               " forbids: no arc may go into an earlier tier")
    }
  }
  if (is.null(blacklist)) {
    blacklist <- matrix(0L, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  }
  blacklist[forbidden] <- 1L
  blacklist
}

# Stops when `graph` (a 0/1 matrix or NULL) gives a node more parents than
# `max_parents` allows, naming the node.
check_parent_limit <- function(max_parents, graph, arg) {
  if (is.null(max_parents) || is.null(graph)) return(invisible(TRUE))
  k <- colSums(graph)
  over <- which(k > max_parents)
  if (length(over)) {
    stop_arg("`", arg, "` gives `", colnames(graph)[over[1]], "` ", k[over[1]], " parents, more",
             " than `max_parents` = ", max_parents, " allows")
  }
  invisible(TRUE)
}

# The prepared data of a search: those made with `args`, or, where they
# cannot be read (in another process), made again from the data (or their
# moments) once per process and kept in `args$cache`.
prepared_for <- function(args) {
  if (prepared_alive(args$prepared)) return(args$prepared)
  cache <- args$cache
  if (!is.null(cache) && prepared_alive(cache$prepared)) return(cache$prepared)
  prepared <- if (!is.null(args$moments)) prepare_moments(args$moments, args$standardize) else
    prepare_data(args$data, args$standardize, args$drawn, isTRUE(args$standardize_resample),
                 learn_threads_of(args))
  if (!is.null(cache)) assign("prepared", prepared, envir = cache)
  prepared
}

# The threads of the learn of `args` (1 when none were set).
learn_threads_of <- function(args) if (is.null(args$threads)) 1L else args$threads

# The settings of one climb on the data of `args` as the core reads them
# (glue/learn_call.cpp), with the nodes in the order `perm` (positions of the
# columns; NULL: as given), the constraints in that order too.  With `seed`
# the climb draws from the package's generator seeded by it instead of R's.
learn_settings <- function(args, perm = NULL, restarts = 0L, perturb = 0L, seed = NULL) {
  arcs <- function(m) {
    if (is.null(m)) return(NULL)
    if (!is.null(perm)) m <- m[perm, perm, drop = FALSE]
    if (!is.integer(m)) storage.mode(m) <- "integer"
    m
  }
  scorer <- getOption("quillet.scorer", "statistics")
  if (!is.character(scorer) || length(scorer) != 1 || !(scorer %in% c("statistics", "rows"))) {
    stop("option `quillet.scorer` must be \"statistics\" or \"rows\"", call. = FALSE)
  }
  # The row path knows BIC and the unpenalised score only.
  rows <- scorer == "rows" && args$penalty$kind %in% 1:2
  follow_rows <- isTRUE(getOption("quillet.follow_rows", FALSE))
  if (!is.null(args$moments) && (rows || follow_rows)) {
    stop("the options `quillet.scorer = \"rows\"` and `quillet.follow_rows` need the rows of",
         " the data, and this search has only their statistics (structural EM's expected",
         " ones); unset the option", call. = FALSE)
  }
  run <- run_settings(learn_threads_of(args), args$progress)
  list(penalty = args$penalty$kind, gamma = args$penalty$gamma,
       multiplier = args$penalty$multiplier, thr = args$thr, tol = args$tol,
       maxstep = args$maxstep, draw = args$draw,
       temperature = as.double(args$temperature),
       whitelist = arcs(args$whitelist), blacklist = arcs(args$blacklist),
       start = arcs(args$start), order = if (is.null(perm)) NULL else as.integer(perm),
       max_parents = if (is.null(args$max_parents)) -1L else as.integer(args$max_parents),
       restarts = as.integer(restarts), perturb = as.integer(perturb), rows = rows,
       # The arcs of the start graph may be reversed as well (a
       # polish of another method's graph).
       reversible_start = isTRUE(args$reversible_start),
       progress = run$progress,
       # Near ties settled on the statistics' own numbers; the
       # option makes the search settle them as the row path
       # would (as the routine score_suffstat does).
       follow_rows = follow_rows,
       progress_every = run$progress_every, progress_lines = run$progress_lines,
       seed = if (is.null(seed)) NULL else as.integer(seed))
}

# One search on the prepared data of `args` with the nodes in the order
# `perm` (positions of the columns; NULL: as given), its constraints in that
# order too; the core's result (see glue/learn_call.cpp).  With `seed` the
# search draws from the package's generator seeded by it (see
# learn_settings()).
run_learn <- function(args, perm = NULL, restarts = 0L, perturb = 0L, seed = NULL) {
  prepared <- prepared_for(args)
  p <- length(args$nodes)
  if (identical(as.integer(perm), seq_len(p))) perm <- NULL
  settings <- learn_settings(args, perm, restarts, perturb, seed)
  # On a large network the garbage of the set-up is collected first, so that
  # it does not add to the core's working arrays.
  if (as.double(p)^2 >= large_network_cells) invisible(gc(verbose = FALSE))
  core_result(.Call(C_learn, prepared$pointer, settings), "for this search")
}

# Networks of at least this many node pairs collect R's garbage before the
# core runs (a full collection costs milliseconds, the search seconds; at 500
# nodes the collection took a twentieth of a search on a resample, for
# working arrays of a few megabytes).
large_network_cells <- 1000^2

# The result of run_learn() as a network over `nodes` (the search's order):
# graph, history, node scores (with a warning naming the nodes whose
# regression cannot be solved or fits exactly, unless `warn` is FALSE) and
# why the search stopped; the seconds of the search and of the node scores
# as an attribute.
new_dag <- function(args, out, nodes = args$nodes, warn = TRUE) {
  adj <- out$adjacency
  # Dropped from `out` first, so that naming the matrix does not copy it.
  out$adjacency <- NULL
  dimnames(adj) <- list(nodes, nodes)
  hist <- out$history
  moved <- hist[, 3] > 0
  history <- data.frame(
    from = nodes[hist[moved, 1]], to = nodes[hist[moved, 2]],
    move = c("add", "delete", "reverse")[hist[moved, 3]],
    stringsAsFactors = FALSE)
  node_score <- reported_node_scores(out$node_score, out$node_kind, nodes, warn)
  structure(list(adjacency = adj, arcs = arcs_of(adj), history = history,
                 node_score = node_score, score = sum(node_score),
                 stop_reason = c("local optimum", "step limit", "no move drawn")[out$stop + 1L],
                 nodes = nodes, score_type = args$penalty$label),
            class = "quillet_dag",
            timing = c(search = out$seconds[1], result = out$seconds[2]))
}

# Warns that no random restart ran when the first search left fewer free
# history rows than the perturbation moves of one restart need.
warn_restarts_skipped <- function(args, out, perturb) {
  if (out$restarts_ran) return(invisible(FALSE))
  warning("no random restart was run: the first search used ", out$first_steps, " of its ",
          args$maxstep, " history rows, leaving fewer than the `perturb` = ", perturb,
          " rows its perturbation moves need; ",
          if (args$fixed_steps) "raise `max_steps` or lower `perturb`" else
            "the search ran to its step limit, so set a larger `max_steps`",
          call. = FALSE)
  invisible(TRUE)
}

# Node scores as the results report them, named: NA where the regression
# cannot be solved or holds values that are not finite, -Inf where the
# parents fit the node exactly.  Warns once, naming those nodes, unless
# `warn` is FALSE.  `kind`: the core's node_fit codes (driver/engine.h).
reported_node_scores <- function(score, kind, nodes, warn = TRUE) {
  score[kind %in% c(1L, 3L)] <- NA_real_
  score[kind == 2L] <- -Inf
  unusable <- nodes[kind == 3L]
  singular <- nodes[kind == 1L]
  exact <- nodes[kind == 2L]
  if (warn && (length(singular) || length(exact) || length(unusable))) {
    warning(paste(c(
      if (length(unusable)) paste0("node score NA for ", name_list(unusable),
                                   ": its regression holds values that are not finite",
                                   " (for example a standardised constant column)"),
      if (length(singular)) paste0("node score NA for ", name_list(singular),
                                   ": the regression on the parents cannot be solved",
                                   " (parents collinear or constant, or fewer rows than",
                                   " coefficients)"),
      if (length(exact)) paste0("node score -Inf for ", name_list(exact),
                                ": the parents fit the node exactly (no residual)")),
      collapse = "; "),
      ". The total score is ", if (length(singular) || length(unusable)) "NA" else "-Inf",
      "; drop or blacklist the constant or collinear columns, or use more observations.",
      call. = FALSE)
  }
  stats::setNames(score, nodes)
}

# Score of every node of `adj` on `data` (lower is better), from the
# statistics of the data: NA where the regression cannot be solved, -Inf where
# the parents fit the node exactly (no residual beyond rounding), with a
# warning naming those nodes.  `penalty`: a penalty_setting(), or the score
# type 1 (BIC) or 2 (unpenalised); `prepared`: prepare_data() of `data` when
# made already (`data` is then not read).
graph_node_scores <- function(data, adj, penalty = 1L, prepared = NULL, standardize = FALSE) {
  if (is.numeric(penalty)) penalty <- list(kind = as.integer(penalty), gamma = 0.5, multiplier = 1)
  if (is.null(prepared)) {
    data <- as.matrix(data)
    if (!is.double(data)) storage.mode(data) <- "double"
    if (is.null(colnames(data))) colnames(data) <- colnames(adj)
    prepared <- prepare_data(data, standardize)
  }
  nodes <- colnames(adj)
  if (is.null(nodes)) nodes <- prepared$nodes
  if (is.null(nodes)) nodes <- paste0("V", seq_len(ncol(adj)))
  if (!is.integer(adj) || !is.null(dim(adj)) && !is.null(dimnames(adj))) {
    adj <- matrix(as.integer(adj), ncol(adj), ncol(adj))
  }
  out <- core_result(.Call(C_score_graph, prepared$pointer, adj,
                           list(penalty = penalty$kind, gamma = penalty$gamma,
                                multiplier = penalty$multiplier)),
                     "to score the network")
  reported_node_scores(out$score, out$kind, nodes)
}

#' @rdname print.quillet_dag
#' @export
print.quillet_dag <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  cat(sprintf("Gaussian Bayesian network: %d nodes, %d arcs, %s score %s\n",
              length(x$nodes), nrow(x$arcs), x$score_type,
              if (is.finite(x$score)) sprintf("%.4f", x$score) else
                paste0(format(x$score), " (see node_score)")))
  keep <- shown_items(nrow(x$arcs), n)
  if (length(keep)) {
    cat(paste0("  ", x$arcs$from[keep], " -> ", x$arcs$to[keep], collapse = "\n"), "\n", sep = "")
  }
  cat_rest(length(keep), nrow(x$arcs), "arcs", "x$arcs holds them")
  method <- if (is.null(x$method)) "climb" else x$method
  if (method == "exact") {
    cat("search: exact, the least score of all DAGs the constraints allow (every DAG of its",
        "equivalence class scores the same)\n")
  } else if (method == "order") {
    cat(sprintf(paste("search: order search from %d start order%s, then %d climbing move%s",
                      "from its graph, stopped: %s\n"),
                x$search$starts, if (x$search$starts == 1) "" else "s", nrow(x$history),
                if (nrow(x$history) == 1) "" else "s", stop_message(x$stop_reason)))
  } else {
    cat(sprintf("search: %d moves, stopped: %s\n", nrow(x$history), stop_message(x$stop_reason)))
    print_orders(x$orders)
  }
  if (!is.null(x$missing)) cat(missing_note(x$missing), "\n", sep = "")
  invisible(x)
}

stop_message <- function(reason) {
  switch(reason,
         "local optimum" = "at a local optimum (no move lowers the score)",
         "step limit" = "at the step limit (a move would still lower the score)",
         "no move drawn" = "a weighted draw chose no move (another move would lower the score)",
         reason)
}
