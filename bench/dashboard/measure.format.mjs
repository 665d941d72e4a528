// Formats benchmark figures for printing (plain JavaScript, shared by the
// Node runner and the Chromium driver).
export function formatFigures(title, figures) {
  const lines = [title];
  for (const { name, median, max, target } of figures) {
    const verdict =
      target === undefined ? '' : `  target <= ${target} ms: ${median <= target ? 'met' : 'MISSED'}`;
    lines.push(
      `  ${name.padEnd(52)} median ${median.toFixed(1).padStart(8)} ms   max ${max.toFixed(1).padStart(8)} ms${verdict}`,
    );
  }
  return lines.join('\n');
}
