// The report's bar chart, drawn as SVG so that print stays sharp. The
// charting library is large, so this module is its own chunk, loaded with
// the first report that draws a chart. Bars do not animate: the print
// dialog copies the page at once and must find them at full height.
import { Bar, BarChart, CartesianGrid, Label, XAxis, YAxis } from 'recharts';
import type { ReportChart } from './reportModel';

const WIDTH = 720;
const HEIGHT = 260;

/** A long name is cut on the axis; the table beside the chart has it whole. */
function shortLabel(label: string): string {
  return label.length > 18 ? `${label.slice(0, 17)}…` : label;
}

export default function ReportBarChart({ chart }: { chart: ReportChart }) {
  // Many bars turn their labels so that they do not run into each other.
  const slanted = chart.bars.length > 6;
  return (
    <BarChart
      width={WIDTH}
      height={HEIGHT}
      data={chart.bars}
      margin={{ top: 10, right: 16, bottom: slanted ? 70 : 28, left: 16 }}
      className="report-chart-svg"
      accessibilityLayer={false}
    >
      <CartesianGrid strokeDasharray="3 3" vertical={false} stroke="currentColor" strokeOpacity={0.25} />
      <XAxis
        dataKey="label"
        interval={0}
        tickFormatter={shortLabel}
        angle={slanted ? -35 : 0}
        textAnchor={slanted ? 'end' : 'middle'}
        height={slanted ? 60 : 30}
        tick={{ fill: 'currentColor', fontSize: 12 }}
        stroke="currentColor"
      >
        <Label
          value={chart.xLabel}
          position="insideBottom"
          offset={slanted ? -48 : -18}
          fill="currentColor"
          fontSize={12}
        />
      </XAxis>
      <YAxis
        allowDecimals={chart.yLabel !== 'Trailers'}
        tick={{ fill: 'currentColor', fontSize: 12 }}
        stroke="currentColor"
      >
        <Label value={chart.yLabel} angle={-90} position="insideLeft" fill="currentColor" fontSize={12} />
      </YAxis>
      <Bar dataKey="value" fill="#2563eb" stroke="#1e3a8a" maxBarSize={64} isAnimationActive={false} />
    </BarChart>
  );
}
