// midi-file (npm): parseMidi turns the bytes into a header and, per track,
// an array of event objects with their delta times. Arguments, passes and
// output line as the C++ peers (PeerHarness.h).
'use strict';
const fs = require('fs');
const { parseMidi } = require('midi-file');

const MINIMUM_PASSES = 3;
const PASS_BUDGET_SECONDS = 10.0;
const WARM_UP_SECONDS = 1.0;

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const repetitions = Math.max(MINIMUM_PASSES, parseInt(process.argv[2], 10));
const songs = process.argv.slice(3).map((name) => fs.readFileSync(name));
const cpu = [];
const wall = [];
let spent = 0;
let warm = false;
let events = 0;
let parsed = 0;
while (cpu.length < MINIMUM_PASSES || (cpu.length < repetitions && spent < PASS_BUDGET_SECONDS)) {
  events = 0;
  parsed = 0;
  const cpuStart = process.cpuUsage();
  const wallStart = process.hrtime.bigint();
  for (const song of songs) {
    try {
      const midi = parseMidi(song);
      for (const track of midi.tracks) {
        events += track.length;
      }
      ++parsed;
    } catch (e) {
      // refused: not counted
    }
  }
  const cpuUsed = process.cpuUsage(cpuStart);
  const cpuTook = (cpuUsed.user + cpuUsed.system) / 1e6;
  const wallTook = Number(process.hrtime.bigint() - wallStart) / 1e9;
  if (warm || cpuTook >= WARM_UP_SECONDS) {
    cpu.push(cpuTook);
    wall.push(wallTook);
    spent += cpuTook;
  }
  warm = true;
}
const bytes = songs.reduce((sum, song) => sum + song.length, 0);
console.log(`peer=midi-file files=${songs.length} parsed=${parsed} bytes=${bytes} events=${events} ` +
  `passes=${cpu.length} cpu_seconds=${median(cpu).toFixed(9)} wall_seconds=${median(wall).toFixed(9)} ` +
  `rss_kb=${process.resourceUsage().maxRSS}`);
