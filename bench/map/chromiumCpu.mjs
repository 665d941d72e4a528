// The CPU time Chromium's processes have used, read from /proc: it stays
// meaningful when other work shares the machine, unlike wall time.
import { readdirSync, readFileSync } from 'node:fs';

/** CPU time (user + system) of every process this one started (Chromium's), in ms. */
export function chromiumCpuMs() {
  const root = process.pid;
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended meanwhile.
    }
  }
  const family = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, { ppid }] of stats) {
      if (!family.has(pid) && family.has(ppid)) {
        family.add(pid);
        grew = true;
      }
    }
  }
  let ticks = 0;
  for (const pid of family) if (pid !== root) ticks += stats.get(pid)?.ticks ?? 0;
  return (ticks * 1000) / 100;
}
