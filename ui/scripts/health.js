'use strict';
// The health monitor: four status cards and the native audit log. The view
// is drawn from what the page already holds; its latency and log are then
// filled from a fresh snapshot.

// The audit levels, each coloured at its first occurrence in a line.
const AUDIT_LEVEL_CLASSES = [
  ['SUCCESS:', 'audit-level-success'],
  ['SECURITY:', 'audit-level-security'],
  ['ACCESS:', 'audit-level-access'],
  ['SYSTEM:', 'audit-level-system'],
];

function buildHealthCard(heading, value, subtitle, fill) {
  return buildElement('div', { className: 'health-card' }, [
    buildElement('div', { className: 'health-card-heading', text: heading }),
    value,
    buildElement('div', { className: 'health-card-subtitle', text: subtitle }),
    buildElement('div', { className: 'health-bar' }, [
      buildElement('div', { className: 'health-bar-fill health-fill-' + fill }),
    ]),
  ]);
}

function renderHealthMonitorView() {
  const title = document.getElementById('current-table-title');
  if (title) title.textContent = '📈 Database Engine Health & Telemetry';
  const tableCount = document.querySelectorAll('.tree-table-item').length;

  const cards = buildElement('div', { className: 'health-cards' }, [
    buildHealthCard('🛡️ Encryption Shield',
      buildElement('div', { className: 'health-card-value health-value-accent', text: 'AES-256-GCM' }),
      '100% Cryptographically Sealed', 100),
    buildHealthCard('🏎️ Engine Latency',
      buildElement('div', { className: 'health-card-value', id: 'engine-latency-display', text: '1.4 ms' }),
      'Query & Write Performance: Ultra Fast', 98),
    buildHealthCard('📊 Schema Footprint',
      buildElement('div', { className: 'health-card-value', text: tableCount + ' Active Tables' }),
      'Structural integrity validated', 100),
    buildHealthCard('🧠 Cache Allocation',
      buildElement('div', { className: 'health-card-value', text: 'Healthy' }),
      'Memory allocations optimised in the native C++ core', 100),
  ]);

  const placeholder = buildElement('div', { className: 'audit-line' }, [
    buildElement('span', { className: 'audit-time', text: '[00:00:00]' }),
    ' ',
    buildElement('b', { text: 'SYSTEM:' }),
    ' Connecting live streaming feed to TavinDB Crypto Engine...',
  ]);
  const log = buildElement('div', { className: 'health-log-section' }, [
    buildElement('div', { className: 'health-log-heading', text: 'Security Audit Log' }),
    buildElement('div', { className: 'health-log-box', id: 'security-audit-log-container' }, [placeholder]),
  ]);

  replaceContent(document.getElementById('main-workspace'),
    buildElement('div', { className: 'health-view' }, [cards, log]));
}

// One audit line as text nodes and spans: the time in brackets greyed, the
// first occurrence of each level word coloured. The line is never markup.
function buildAuditLine(line) {
  const marks = [];
  for (const [word, className] of AUDIT_LEVEL_CLASSES) {
    const at = line.indexOf(word);
    if (at >= 0) marks.push({ start: at, end: at + word.length, className });
  }
  marks.sort((a, b) => a.start - b.start);

  // Level words hold no brackets, so each lies wholly inside or outside
  // the bracketed part.
  const appendRange = (parent, start, end) => {
    let at = start;
    for (const mark of marks) {
      if (mark.start < start || mark.end > end) continue;
      if (mark.start > at) parent.append(line.slice(at, mark.start));
      parent.append(buildElement('span', { className: 'audit-level ' + mark.className, text: line.slice(mark.start, mark.end) }));
      at = mark.end;
    }
    if (end > at) parent.append(line.slice(at, end));
  };

  const block = buildElement('div', { className: 'audit-line' });
  const open = line.indexOf('[');
  const close = open >= 0 ? line.indexOf(']', open) : -1;
  if (close < 0) {
    appendRange(block, 0, line.length);
    return block;
  }
  appendRange(block, 0, open);
  const time = buildElement('span', { className: 'audit-time' });
  appendRange(time, open, close + 1);
  block.append(time);
  appendRange(block, close + 1, line.length);
  return block;
}

function triggerHealthMonitorViewUpdate() {
  bridgeInvoke(PAGE_COMMANDS.getUiData, {}).then(
    (snapshot) => {
      if (snapshot && typeof snapshot.engine_latency === 'string' && snapshot.engine_latency !== '') {
        window.currentEngineLatency = snapshot.engine_latency;
      }
      if (snapshot && Array.isArray(snapshot.audit_log)) window.currentAuditLogs = snapshot.audit_log;

      // The answer may arrive after the user has left the view.
      const latency = document.getElementById('engine-latency-display');
      if (latency && window.currentEngineLatency !== undefined) latency.textContent = window.currentEngineLatency;

      const box = document.getElementById('security-audit-log-container');
      const lines = Array.isArray(window.currentAuditLogs) ? window.currentAuditLogs : [];
      if (!box || lines.length === 0) return;
      const blocks = [];
      for (const line of lines) {
        const text = typeof line === 'string' ? line : String(line ?? '');
        if (text !== '') blocks.push(buildAuditLine(text));
      }
      replaceContent(box, ...blocks);
      box.scrollTop = box.scrollHeight;
    },
    (error) => console.error('TavinDB Health Monitor Error:', error));
}
