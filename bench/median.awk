# The median of the numbers in `list`, blank-separated: the middle one, or the mean of the two in
# the middle (0 for an empty list). bench/run and bench/run-windows load it with -f before the
# program of their tables.
function median(list,    n, v, i, j, t) {
  n = split(list, v, " ")
  for (i = 2; i <= n; i++)
    for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
