// Stand-in for the operator's Uniswap scripts (fetch_wallet.js, swap.js, mint.js, remove.js) in
// tests and local runs: no chain, no key, no network. Laid under each of the four names, it
//  - appends records to "calls.jsonl" beside it: at the start its name, its whole argument
//    vector as the kernel holds it, its process id, the call number of its name, its open
//    descriptors and the time; at the end its process id and the time;
//  - answers from "scenario.json" beside it, per script name:
//      {"swap": {"by": "token1", "cases": {"USDC": STEP}, "calls": [STEP, ...], "otherwise": STEP}}
//    A step chosen by a value of the argument ("by", a key of the JSON argument) comes first,
//    then the step of the call's number, then "otherwise"; without any, the answer is
//    {"error": ""}. A STEP holds, in the order they act:
//      "wait_for": a file name beside the script to wait for (up to 120 s),
//      "pause_ms": a pause,
//      "hang": true to never answer,
//      "stderr": text written to standard error,
//      "answer": a JSON value written as its JSON text, or "raw": a text written as it is,
//      "exit": the exit code (0 by default).
// It opens no socket.
'use strict';

const fs = require('fs');
const path = require('path');

const folder = path.dirname(process.argv[1]);
const name = path.basename(process.argv[1], '.js');
const callsFile = path.join(folder, 'calls.jsonl');

function record(entry) {
  try {
    fs.appendFileSync(callsFile, JSON.stringify(entry) + '\n');
  } catch (error) {
    // A run that outlives its instance finds its folder gone; it answers all the same.
    if (error.code !== 'ENOENT') throw error;
  }
}

// The argument vector exactly as this process was started with it.
function argumentVector() {
  const text = fs.readFileSync('/proc/self/cmdline').toString('utf8');
  return text.split('\0').slice(0, -1);
}

function descriptors() {
  const list = [];
  for (const number of fs.readdirSync('/proc/self/fd')) {
    try {
      list.push(number + ' ' + fs.readlinkSync('/proc/self/fd/' + number));
    } catch (error) {
      // The descriptor of the listing itself is gone once it is read.
    }
  }
  return list;
}

// Numbers the calls of one name, also when several run at once.
function callNumber() {
  for (let number = 0; ; ++number) {
    try {
      fs.writeFileSync(path.join(folder, 'count-' + name + '-' + number), '', {flag: 'wx'});
      return number;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
  }
}

function readScenario() {
  try {
    return JSON.parse(fs.readFileSync(path.join(folder, 'scenario.json'), 'utf8'))[name] || {};
  } catch (error) {
    if (error.code === 'ENOENT') return {};
    throw error;
  }
}

function chooseStep(scenario, number, argument) {
  if (scenario.by !== undefined && scenario.cases && argument !== null &&
      typeof argument === 'object' && argument[scenario.by] !== undefined) {
    const step = scenario.cases[String(argument[scenario.by])];
    if (step !== undefined) return step;
  }
  if (Array.isArray(scenario.calls) && number < scenario.calls.length) {
    return scenario.calls[number];
  }
  if (scenario.otherwise !== undefined) return scenario.otherwise;
  return {answer: {error: ''}};
}

function sleep(milliseconds) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, milliseconds);
}

function waitForFile(file) {
  const end = Date.now() + 120000;
  while (!fs.existsSync(path.join(folder, file)) && Date.now() < end) sleep(10);
}

const number = callNumber();
record({
  event: 'start',
  script: name,
  argv: argumentVector(),
  pid: process.pid,
  call: number,
  descriptors: descriptors(),
  time: Date.now(),
});

let argument = null;
try {
  argument = JSON.parse(process.argv[2]);
} catch (error) {
  // The adapter always sends JSON; a scenario chosen by value just does not apply.
}
const step = chooseStep(readScenario(), number, argument);

if (step.wait_for !== undefined) waitForFile(step.wait_for);
if (step.pause_ms !== undefined) sleep(step.pause_ms);
if (step.hang) {
  setInterval(() => {}, 1 << 30);
} else {
  if (step.stderr !== undefined) fs.writeSync(2, step.stderr);
  record({event: 'end', pid: process.pid, time: Date.now()});
  if (step.raw !== undefined) {
    fs.writeSync(1, step.raw);
  } else if ('answer' in step) {
    fs.writeSync(1, JSON.stringify(step.answer));
  }
  process.exit(step.exit || 0);
}
