/**
 * Whether a glob covers the whole value, ignoring case: "*" stands for any run of characters (also
 * none, also dots), "?" for exactly one character, everything else for itself. Runs in time
 * proportional to the product of the lengths at worst, with no backtracking blow-up.
 */
export function globMatch(glob: string, value: string): boolean {
  const g = Array.from(glob.toLowerCase());
  const v = Array.from(value.toLowerCase());
  let gi = 0;
  let vi = 0;
  let starAt = -1; // position in the glob just after the last "*"
  let starValue = 0; // position in the value that the last "*" has consumed up to
  while (vi < v.length) {
    const c = g[gi];
    if (c === '*') {
      starAt = ++gi;
      starValue = vi;
    } else if (c !== undefined && (c === '?' || c === v[vi])) {
      gi++;
      vi++;
    } else if (starAt >= 0) {
      gi = starAt;
      vi = ++starValue;
    } else {
      return false;
    }
  }
  while (g[gi] === '*') gi++;
  return gi === g.length;
}
