# Parent/child table edits, reachability and the acyclicity test, from R.

# A p x p child (or parent) table and its counts from a list of rows.
graph_table <- function(rows, p = length(rows)) {
  table <- matrix(0L, p, p)
  for (r in seq_along(rows)) {
    if (length(rows[[r]]) > 0) table[r, seq_along(rows[[r]])] <- as.integer(rows[[r]])
  }
  list(table = table, count = as.integer(lengths(rows)))
}


test_that("row edits append at the end and fill a removed member's cell with the last one", {
  cases <- list(
    list(label = "remove first", row = c(4L, 7L, 2L), op = "del", member = 4L,
         after = c(2L, 7L, 0L, 0L, 0L, 0L, 0L, 0L)),
    list(label = "remove middle", row = c(4L, 7L, 2L), op = "del", member = 7L,
         after = c(4L, 2L, 0L, 0L, 0L, 0L, 0L, 0L)),
    list(label = "remove last", row = c(4L, 7L, 2L), op = "del", member = 2L,
         after = c(4L, 7L, 0L, 0L, 0L, 0L, 0L, 0L)),
    list(label = "remove only member", row = 5L, op = "del", member = 5L,
         after = rep(0L, 8)),
    list(label = "remove absent member", row = c(4L, 7L, 2L), op = "del", member = 6L,
         after = c(4L, 7L, 2L, 0L, 0L, 0L, 0L, 0L)),
    list(label = "append to a row", row = c(4L, 7L), op = "add", member = 2L,
         after = c(4L, 7L, 2L, 0L, 0L, 0L, 0L, 0L)),
    list(label = "append to an empty row", row = integer(0), op = "add", member = 8L,
         after = c(8L, 0L, 0L, 0L, 0L, 0L, 0L, 0L))
  )
  p <- 8L
  node <- 3L
  for (case in cases) {
    rows <- replicate(p, integer(0), simplify = FALSE)
    rows[[node]] <- case$row
    rows[[1]] <- c(6L, 5L)  # another row, which must stay as it is
    tab <- graph_table(rows)
    routine <- if (case$op == "add") "add_parchild" else "del_parchild"
    got <- .C(routine, p, node, case$member, table = tab$table, count = tab$count,
              PACKAGE = "quillet")
    expect_identical(got$table[node, ], case$after, info = case$label)
    expect_identical(got$count[node], sum(case$after != 0L), info = case$label)
    expect_identical(got$table[-node, ], tab$table[-node, ], info = case$label)
    expect_identical(got$count[-node], tab$count[-node], info = case$label)
  }
})

test_that("find_path marks a node and everything reachable from it along the table", {
  # chain 1 -> 2 -> 3, node 4 apart, and a diamond 5 -> 6 -> 8, 5 -> 7 -> 8
  edges <- rbind(c(1, 2), c(2, 3), c(5, 6), c(5, 7), c(6, 8), c(7, 8))
  p <- 8L
  children <- graph_table(lapply(1:p, function(i) edges[edges[, 1] == i, 2]), p)
  parents <- graph_table(lapply(1:p, function(j) edges[edges[, 2] == j, 1]), p)
  cases <- list(
    list(table = parents, start = 3L, reached = c(1, 2, 3)),
    list(table = children, start = 1L, reached = c(1, 2, 3)),
    list(table = children, start = 3L, reached = 3),
    list(table = children, start = 4L, reached = 4),
    list(table = parents, start = 4L, reached = 4),
    list(table = children, start = 5L, reached = c(5, 6, 7, 8)),
    list(table = parents, start = 8L, reached = c(5, 6, 7, 8)),
    list(table = children, start = 6L, reached = c(6, 8))
  )
  for (case in cases) {
    got <- .C("find_path", p, case$start, case$table$table, case$table$count,
              reached = rep(7L, p), n_reached = 0L, PACKAGE = "quillet")
    expected <- as.integer(1:p %in% case$reached)
    expect_identical(got$reached, expected, info = paste("start", case$start))
    expect_identical(got$n_reached, length(case$reached), info = paste("start", case$start))
  }
})

test_that("acyclic_add reports whether the target is the start or below it", {
  g <- graph_table(list(2L, 3L, integer(0), integer(0)))  # children of 1 -> 2 -> 3
  cases <- data.frame(target = c(2, 3, 1, 1, 4, 3),
                      start = c(2, 1, 3, 2, 1, 4),
                      cycle = c(1, 1, 0, 0, 0, 0))
  for (i in seq_len(nrow(cases))) {
    got <- .C("acyclic_add", 4L, as.integer(cases$target[i]), as.integer(cases$start[i]),
              g$table, g$count, cycle = -5L, PACKAGE = "quillet")$cycle
    expect_identical(got, as.integer(cases$cycle[i]), info = paste(cases[i, ], collapse = " "))
  }
  # a masked child cell (-1) is not followed
  masked <- g$table
  masked[1, 1] <- -1L
  expect_identical(.C("acyclic_add", 4L, 3L, 1L, masked, g$count, cycle = -5L,
                      PACKAGE = "quillet")$cycle, 0L)
})

test_that("check_acyclic decides each operation and leaves child_table as it found it", {
  # "chain": 1 -> 2 -> 3; "shortcut": the chain plus 1 -> 3, with node 1's
  # children listed as 3, 2 so that the masked cell of a reversal is not the first
  p <- 4L
  graphs <- list(chain = list(edges = rbind(c(1, 2), c(2, 3)),
                              rows = list(2L, 3L, integer(0), integer(0))),
                 shortcut = list(edges = rbind(c(1, 2), c(2, 3), c(1, 3)),
                                 rows = list(c(3L, 2L), 3L, integer(0), integer(0))))
  cases <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
    graph    from to type invalid why
    chain    3    1  1    1       3->1_closes_1->2->3->1
    chain    1    3  1    0       1->3_closes_nothing
    shortcut 3    1  1    1       reverse_edge_1->3_present
    shortcut 2    1  1    1       reverse_edge_1->2_present
    shortcut 1    2  1    1       edge_already_present
    shortcut 1    4  1    0       1->4_is_free
    shortcut 4    3  1    0       4->3_is_free
    shortcut 1    3  3    1       path_1->2->3_remains
    shortcut 1    2  3    0       no_other_path_from_1_to_2
    shortcut 2    3  3    0       no_other_path_from_2_to_3
    shortcut 3    2  3    1       3->2_absent,_its_reverse_present
    shortcut 3    4  3    1       3->4_absent
    chain    1    3  3    1       reversing_an_absent_edge
    shortcut 1    4  2    1       deleting_absent_1->4
    shortcut 3    1  2    1       deleting_absent_3->1
    shortcut 2    3  2    0       deleting_present_2->3
    shortcut 1    2  2    0       deleting_present_1->2
    shortcut 1    2  0    0       OPER_NONE_is_valid
    shortcut 1    2  -1   0       OPER_INITIAL_is_valid
  ")
  for (i in seq_len(nrow(cases))) {
    g <- graphs[[cases$graph[i]]]
    adj <- matrix(0L, p, p)
    adj[g$edges] <- 1L
    children <- graph_table(g$rows, p)
    got <- .C("check_acyclic", p, adj, table = children$table, children$count,
              as.integer(c(cases$from[i], cases$to[i], cases$type[i])), invalid = -5L,
              PACKAGE = "quillet")
    expect_identical(got$invalid, as.integer(cases$invalid[i]), info = cases$why[i])
    expect_identical(got$table, children$table, info = cases$why[i])
  }
})

test_that("a reversal test whose edge is missing from the child row masks nothing", {
  # adj says 1 -> 2 but the child table does not list it: the search runs on
  # the row as it is and the table comes back unchanged
  p <- 3L
  adj <- matrix(0L, p, p)
  adj[1, 2] <- 1L
  children <- graph_table(list(3L, integer(0), 2L), p)
  got <- .C("check_acyclic", p, adj, table = children$table, children$count, c(1L, 2L, 3L),
            invalid = -5L, PACKAGE = "quillet")
  expect_identical(got$invalid, 1L)  # 2 is reached through 1 -> 3 -> 2
  expect_identical(got$table, children$table)
})
