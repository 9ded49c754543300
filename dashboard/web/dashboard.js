// The VarnLine dashboard page. Every text from the store is put into the
// page as text (textContent, attribute values), never parsed as HTML.
'use strict';

const LIVE_POLL_MS = 1000;       // polling, when the event stream cannot be had
const STREAM_SILENCE_MS = 12000; // the server sends at least every 5 s
const TABLES_REFRESH_MS = 10000;
const TABLES_SETTLE_MS = 1000;   // after a board finishes, before the charts are read again

const state = {
  clockOffsetMs: 0,   // server time minus this browser's time
  lastMessageAt: 0,
  rounds: [],
  finishedBoards: -1, // boards with an outcome, to refresh charts when it moves
  charts: {},
  polling: false,
  refreshPending: null,
};

// ---- building the page ----

function element(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {}))
    if (value !== undefined && value !== null)
      node.setAttribute(name, String(value));
  if (text !== undefined && text !== null)
    node.textContent = String(text);
  return node;
}

function clear(node) {
  while (node.firstChild)
    node.removeChild(node.firstChild);
}

function link(href, text) {
  return element('a', {href: href}, text);
}

function roundHref(uuid) {
  return '/round?id=' + encodeURIComponent(uuid);
}

function shortSha(sha) {
  return sha ? sha.slice(0, 12) + '…' : '';
}

function localTime(iso) {
  if (!iso)
    return '';
  const date = new Date(iso);
  return isNaN(date) ? iso : date.toLocaleString();
}

function secondsText(seconds) {
  if (seconds === null || seconds === undefined || isNaN(seconds))
    return '';
  seconds = Math.max(0, seconds);
  const minutes = Math.floor(seconds / 60);
  return minutes ? minutes + ' min ' + Math.floor(seconds % 60) + ' s' : seconds.toFixed(1) + ' s';
}

// A table from rows of objects: columns are [key, heading, how] where how
// maps a row to a node or a text.
function fillTable(table, columns, rows) {
  clear(table);
  const head = element('tr');
  for (const [, heading] of columns)
    head.appendChild(element('th', {}, heading));
  table.appendChild(element('thead')).appendChild(head);
  const body = table.appendChild(element('tbody'));
  for (const row of rows) {
    const line = element('tr', {'data-outcome': row.outcome});
    for (const [key, , how] of columns) {
      const cell = element('td', {class: key === 'outcome' ? 'outcome' : undefined});
      const value = how ? how(row) : row[key];
      if (value instanceof Node)
        cell.appendChild(value);
      else
        cell.textContent = value === null || value === undefined ? '' : String(value);
      line.appendChild(cell);
    }
    body.appendChild(line);
  }
  return body;
}

async function getJson(url) {
  const reply = await fetch(url, {cache: 'no-store', credentials: 'same-origin'});
  if (reply.status === 401) {
    location.assign('/signin');
    throw new Error('sign-in needed');
  }
  const body = await reply.json().catch(() => ({}));
  if (!reply.ok)
    throw new Error(body.error || ('HTTP ' + reply.status));
  return body;
}

// ---- the store's and the server's state ----

function showStoreState(stateName, text) {
  const badge = document.getElementById('store-state');
  badge.dataset.state = stateName;
  badge.textContent = text;
}

function showSnapshotState(snapshot) {
  if (snapshot.store === 'ok')
    showStoreState('ok', 'store connected');
  else if (snapshot.store === 'unreachable')
    showStoreState('unreachable', 'store unreachable: ' + (snapshot.error || ''));
  else
    showStoreState('starting', 'connecting to the store…');
}

// ---- the live view ----

function elapsedSeconds(round, tile) {
  if (tile.outcome && tile.seconds !== undefined)
    return tile.seconds;
  const nowMs = Date.now() + state.clockOffsetMs;
  const end = round.ended_at ? Date.parse(round.ended_at) : nowMs;
  return (end - Date.parse(round.started_at)) / 1000;
}

function tileNode(round, tile) {
  const node = element('div', {
    class: 'tile',
    'data-port': tile.port,
    'data-board': tile.board_index,
    'data-phase': tile.phase,
    'data-phase-at': tile.phase_at,
    'data-outcome': tile.outcome || 'running',
  });
  node.appendChild(element('div', {class: 'port'}, tile.port));
  node.appendChild(element('div', {class: 'uid'}, tile.uid || 'UID not read yet'));
  const phase = node.appendChild(element('div', {class: 'phase'}, tile.outcome ? tile.outcome : tile.phase));
  if (!tile.outcome && tile.progress > 0) {
    const progress = element('span', {
      class: 'progress' + (tile.progress_estimated ? ' estimate' : ''),
      title: tile.progress_estimated ? 'estimated from the download time' : 'progress',
    }, ' ' + tile.progress + ' %');
    phase.appendChild(progress);
  }
  if (tile.outcome && tile.outcome !== 'PASS')
    node.appendChild(element('div', {class: 'meaning'},
        [tile.step, tile.code, tile.meaning].filter(part => part !== null && part !== undefined && part !== '')
            .join(' · ')));
  node.appendChild(element('div', {class: 'elapsed'}, secondsText(elapsedSeconds(round, tile))));
  return node;
}

function roundNode(round) {
  const node = element('div', {class: 'round', 'data-round': round.uuid, 'data-silent': round.silent});
  const head = node.appendChild(element('div', {class: 'round-head'}));
  head.appendChild(element('span', {class: 'station'}, round.station));
  head.appendChild(link(roundHref(round.uuid), round.command + ' round'));
  head.appendChild(element('span', {}, 'operator: ' + (round.operator || '—')));
  head.appendChild(element('span', {class: 'mono', title: round.image_sha256},
      (round.image_source || '') + ' ' + shortSha(round.image_sha256)));
  head.appendChild(element('span', {class: 'counts'},
      round.passed + ' passed, ' + round.failed + ' failed, ' + round.stopped + ' stopped'));
  if (round.silent)
    head.appendChild(element('span', {class: 'silent-note'},
        'silent: no heartbeat since ' + localTime(round.heartbeat_at)));
  else if (round.ended_at)
    head.appendChild(element('span', {class: 'quiet'}, 'ended ' + localTime(round.ended_at)));
  const tiles = node.appendChild(element('div', {class: 'tiles'}));
  for (const tile of round.tiles)
    tiles.appendChild(tileNode(round, tile));
  return node;
}

function renderLive() {
  const place = document.getElementById('live-rounds');
  clear(place);
  if (!state.rounds.length)
    place.appendChild(element('p', {class: 'quiet'}, 'No round is running.'));
  for (const round of state.rounds)
    place.appendChild(roundNode(round));
}

function takeSnapshot(snapshot) {
  state.lastMessageAt = Date.now();
  if (snapshot.now)
    state.clockOffsetMs = Date.parse(snapshot.now) - Date.now();
  showSnapshotState(snapshot);
  state.rounds = snapshot.rounds || [];
  renderLive();
  let finished = 0;
  for (const round of state.rounds)
    for (const tile of round.tiles)
      if (tile.outcome)
        finished++;
  if (finished !== state.finishedBoards) {
    state.finishedBoards = finished;
    scheduleRefresh();
  }
}

function startPolling() {
  if (state.polling)
    return;
  state.polling = true;
  document.getElementById('live-mode').textContent = 'polling every second';
  const poll = async () => {
    try {
      takeSnapshot(await getJson('/api/live'));
    } catch (error) {
      showStoreState('server-unreachable', 'dashboard server unreachable');
    }
    setTimeout(poll, LIVE_POLL_MS);
  };
  poll();
}

function startLive() {
  if (!window.EventSource)
    return startPolling();
  const source = new EventSource('/api/events');
  document.getElementById('live-mode').textContent = 'live stream';
  let opened = false;
  source.onopen = () => { opened = true; };
  source.onmessage = event => takeSnapshot(JSON.parse(event.data));
  source.onerror = () => {
    // Refused (too many pages, a proxy that buffers): poll instead. A stream
    // that was open reconnects by itself.
    if (!opened || source.readyState === EventSource.CLOSED) {
      source.close();
      startPolling();
    } else {
      showStoreState('server-unreachable', 'dashboard server unreachable');
    }
  };
  setInterval(() => {
    if (!state.polling && Date.now() - state.lastMessageAt > STREAM_SILENCE_MS)
      showStoreState('server-unreachable', 'dashboard server unreachable');
  }, 1000);
}

// ---- charts and their numbers ----

function numbersTable(figure, columns, rows) {
  const body = fillTable(figure.querySelector('table.numbers'), columns, rows);
  // The numbers as data attributes too, for whoever reads the page.
  rows.forEach((row, i) => {
    const line = body.children[i];
    for (const [key] of columns)
      if (row[key] !== undefined && row[key] !== null)
        line.setAttribute('data-' + key.replace(/_/g, '-'), String(row[key]));
  });
}

function drawChart(id, config) {
  if (!window.Chart)
    return;
  const canvas = document.querySelector('#' + id + ' canvas');
  if (state.charts[id])
    state.charts[id].destroy();
  config.options = Object.assign({animation: false, responsive: true, maintainAspectRatio: false}, config.options);
  state.charts[id] = new Chart(canvas, config);
}

function drawYield(id, rows) {
  numbersTable(document.getElementById(id),
      [['key', id.endsWith('hour') ? 'hour' : 'station'], ['passed', 'passed'], ['failed', 'failed'],
       ['stopped', 'stopped'], ['yield_percent', 'yield %']], rows);
  drawChart(id, {
    type: 'bar',
    data: {
      labels: rows.map(row => row.key),
      datasets: [
        {label: 'passed', data: rows.map(row => row.passed), backgroundColor: '#2e7d32'},
        {label: 'failed', data: rows.map(row => row.failed), backgroundColor: '#c62828'},
        {label: 'stopped', data: rows.map(row => row.stopped), backgroundColor: '#e08a00'},
      ],
    },
    options: {scales: {x: {stacked: true}, y: {stacked: true, beginAtZero: true}}},
  });
}

function drawPareto(id, rows, label) {
  const total = rows.reduce((sum, row) => sum + row.count, 0);
  let running = 0;
  for (const row of rows) {
    running += row.count;
    row.cumulative_percent = total ? Math.round(1000 * running / total) / 10 : 0;
  }
  const columns = id.endsWith('port') ? [['port', 'port']]
                                      : [['step', 'step'], ['code', 'code'], ['meaning', 'meaning']];
  numbersTable(document.getElementById(id), columns.concat([['count', 'count'], ['cumulative_percent', 'cum. %']]),
      rows);
  drawChart(id, {
    data: {
      labels: rows.map(label),
      datasets: [
        {type: 'bar', label: 'failures', data: rows.map(row => row.count), backgroundColor: '#c62828',
         yAxisID: 'y'},
        {type: 'line', label: 'cumulative %', data: rows.map(row => row.cumulative_percent),
         borderColor: '#1d2330', yAxisID: 'percent'},
      ],
    },
    options: {scales: {y: {beginAtZero: true}, percent: {position: 'right', min: 0, max: 100}}},
  });
}

function fillRounds(rows) {
  fillTable(document.getElementById('rounds-table'), [
    ['started_at', 'started', row => link(roundHref(row.uuid), localTime(row.started_at))],
    ['station', 'station'],
    ['operator', 'operator'],
    ['command', 'command'],
    ['image_source', 'image'],
    ['image_sha256', 'image SHA-256', row => element('span', {class: 'mono'}, row.image_sha256)],
    ['boards', 'boards'],
    ['passed', 'passed'],
    ['failed', 'failed'],
    ['stopped', 'stopped'],
    ['state', 'state', row => row.ended_at ? 'ended' : (row.abandoned ? 'silent' : 'running')],
  ], rows);
}

// Boards finishing one after another ask for one refresh, not one each.
function scheduleRefresh() {
  if (state.refreshPending)
    return;
  state.refreshPending = setTimeout(() => {
    state.refreshPending = null;
    refreshTables();
  }, TABLES_SETTLE_MS);
}

async function refreshTables() {
  if (document.getElementById('main-view').hidden)
    return;
  try {
    const [byStation, byHour, byStep, byPort, rounds] = await Promise.all([
      getJson('/api/yield?by=station'), getJson('/api/yield?by=hour'), getJson('/api/failures?by=step'),
      getJson('/api/failures?by=port'), getJson('/api/rounds?limit=50'),
    ]);
    drawYield('chart-yield-station', byStation.rows);
    drawYield('chart-yield-hour', byHour.rows);
    drawPareto('chart-failures-step', byStep.rows,
        row => [row.step, row.code, row.meaning].filter(part => part !== null && part !== '').join(' '));
    drawPareto('chart-failures-port', byPort.rows, row => row.port);
    fillRounds(rounds.rows);
  } catch (error) {
    document.getElementById('since-note').textContent = '(not updated: ' + error.message + ')';
    return;
  }
  document.getElementById('since-note').textContent = 'since midnight UTC, updated ' + new Date().toLocaleTimeString();
}

// ---- a board's history, a round's boards ----

function logButton(row) {
  const button = element('button', {type: 'button', class: 'log-button'}, 'log');
  button.addEventListener('click', async () => {
    const line = button.closest('tr');
    const next = line.nextElementSibling;
    if (next && next.classList.contains('log-row'))
      return next.remove();
    const holder = element('tr', {class: 'log-row'});
    const cell = holder.appendChild(element('td', {colspan: line.children.length}));
    const pre = cell.appendChild(element('pre', {class: 'log'}, 'loading…'));
    line.after(holder);
    try {
      const reply = await getJson('/api/log?round=' + encodeURIComponent(row.round_uuid) + '&board=' +
          row.board_index);
      pre.textContent = reply.log || '(no log stored)';
    } catch (error) {
      pre.textContent = 'the log cannot be read: ' + error.message;
    }
  });
  return button;
}

const BOARD_COLUMNS = [
  ['started_at', 'burnt', row => localTime(row.started_at)],
  ['station', 'station'],
  ['round_uuid', 'round', row => link(roundHref(row.round_uuid), row.round_uuid.slice(0, 8))],
  ['port', 'port'],
  ['uid', 'UID', row => element('span', {class: 'mono'}, row.uid)],
  ['serial', 'serial'],
  ['image_sha256', 'image SHA-256', row => element('span', {class: 'mono', title: row.image_sha256},
      shortSha(row.image_sha256))],
  ['outcome', 'result'],
  ['step', 'step'],
  ['code', 'code'],
  ['meaning', 'meaning'],
  ['last_text', 'last text'],
  ['seconds', 's', row => Number(row.seconds).toFixed(1)],
  ['log', 'log', logButton],
];

function showView(name) {
  for (const view of ['main-view', 'search-view', 'round-view'])
    document.getElementById(view).hidden = view !== name;
}

async function showHistory(key) {
  showView('search-view');
  document.getElementById('search-key').textContent = key;
  document.getElementById('search-csv').href = '/api/history?format=csv&q=' + encodeURIComponent(key);
  const note = document.getElementById('search-note');
  note.textContent = 'searching…';
  try {
    const reply = await getJson('/api/history?q=' + encodeURIComponent(key));
    fillTable(document.getElementById('search-table'), BOARD_COLUMNS, reply.rows);
    const stations = new Set(reply.rows.map(row => row.station));
    note.textContent = reply.rows.length ? reply.rows.length + ' burns at ' + stations.size + ' station(s)'
                                         : 'No board has that UID or serial number.';
  } catch (error) {
    note.textContent = error.message;
  }
}

async function showRound(uuid) {
  showView('round-view');
  document.getElementById('round-title').textContent = uuid;
  document.getElementById('round-csv').href = '/api/round?format=csv&id=' + encodeURIComponent(uuid);
  const facts = document.getElementById('round-facts');
  clear(facts);
  try {
    const reply = await getJson('/api/round?id=' + encodeURIComponent(uuid));
    const round = reply.round;
    for (const [label, value] of [
             ['station', round.station], ['operator', round.operator], ['command', round.command],
             ['image', round.image_source], ['image SHA-256', round.image_sha256],
             ['started', localTime(round.started_at)],
             ['ended', round.ended_at ? localTime(round.ended_at) : (round.abandoned ? 'silent' : 'running')],
             ['boards', round.boards + ' (' + round.passed + ' passed, ' + round.failed + ' failed, ' +
                  round.stopped + ' stopped)'],
             ['VarnLine', round.version], ['command line', round.command_line]]) {
      facts.appendChild(element('dt', {}, label));
      facts.appendChild(element('dd', {}, value));
    }
    fillTable(document.getElementById('round-table'), BOARD_COLUMNS, reply.rows);
  } catch (error) {
    facts.appendChild(element('dd', {}, error.message));
  }
}

// ---- start ----

function start() {
  setInterval(renderLive, 1000);  // the elapsed times move on between messages
  for (const anchor of document.querySelectorAll('a.csv[data-table]'))
    anchor.href = anchor.dataset.table + '&format=csv';
  document.getElementById('search-form').addEventListener('submit', event => {
    event.preventDefault();
    const key = document.getElementById('search').value.trim();
    if (key)
      location.assign('/?q=' + encodeURIComponent(key));
  });
  const params = new URLSearchParams(location.search);
  startLive();
  if (location.pathname === '/round' && params.get('id'))
    return showRound(params.get('id'));
  if (params.get('q')) {
    document.getElementById('search').value = params.get('q');
    return showHistory(params.get('q'));
  }
  showView('main-view');
  refreshTables();
  setInterval(refreshTables, TABLES_REFRESH_MS);
}

document.addEventListener('DOMContentLoaded', start);
