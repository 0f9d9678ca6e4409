(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;
  const KEY_ITEM = 'orbisk.key';
  const PREFS_ITEM = 'orbisk.prefs';
  const KEY_REJECTED = 'Api key Incorrect';
  const HISTORY_MS = 5 * 60 * 1000;
  const TIMEOUT_MS = 15000;
  const SVG = 'http://www.w3.org/2000/svg';

  const st = {
    key: null, every: 2000, unit: 'bit', paused: false, timer: 0, busy: false,
    renders: 0, last: null, lastAt: 0, history: new Map(), cpuHistory: [], ifaceRows: new Map(),
  };

  // ---- storage: the key in session storage only; preferences (no secrets) may persist ----
  const session = {
    get() { try { return sessionStorage.getItem(KEY_ITEM); } catch (e) { return null; } },
    set(v) { try { sessionStorage.setItem(KEY_ITEM, v); } catch (e) { /* memory only */ } },
    clear() { try { sessionStorage.removeItem(KEY_ITEM); } catch (e) { /* nothing kept */ } },
  };
  function loadPrefs() {
    try {
      const p = JSON.parse(localStorage.getItem(PREFS_ITEM) || '{}');
      if (Number(p.every) >= 1000) st.every = Number(p.every);
      if (p.unit === 'byte' || p.unit === 'bit') st.unit = p.unit;
    } catch (e) { /* defaults */ }
  }
  function savePrefs() {
    try { localStorage.setItem(PREFS_ITEM, JSON.stringify({ every: st.every, unit: st.unit })); } catch (e) { /* not kept */ }
  }

  // ---- formatting ----
  const BYTES = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
  const BITS = ['bit/s', 'kbit/s', 'Mbit/s', 'Gbit/s', 'Tbit/s', 'Pbit/s'];
  function scaled(n, step, units) {
    if (!Number.isFinite(n)) return '–';
    if (Math.abs(n) < step) return Math.round(n) + ' ' + units[0];
    let i = 0;
    while (Math.abs(n) >= step && i < units.length - 1) { n /= step; i++; }
    return n.toFixed(1) + ' ' + units[i];
  }
  const bytes = (n) => scaled(n, 1024, BYTES);
  const rate = (bps) => st.unit === 'byte' ? scaled(bps, 1024, BYTES) + '/s' : scaled(bps * 8, 1000, BITS);
  const pct = (p) => Number.isFinite(p) ? p.toFixed(1) + '%' : '–';
  function duration(s) {
    s = Math.max(0, Math.floor(s));
    const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
    if (d) return `${d} d ${h} h ${m} min`;
    if (h) return `${h} h ${m} min`;
    if (m) return `${m} min ${s % 60} s`;
    return `${s} s`;
  }
  const minutes = (ms) => ms < 60000 ? `${Math.round(ms / 1000)} s` : `${Math.round(ms / 60000)} min`;
  const clock = (t) => new Date(t).toLocaleTimeString();

  // ---- small DOM helpers ----
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function setText(e, text) { if (e.textContent !== text) e.textContent = text; }

  // A labelled bar: build once into `box`, then update.
  function meter(box, label) {
    if (!box.firstChild) {
      const row = el('div', 'mrow');
      row.append(el('span', 'mlabel', label), el('span', 'mval'));
      const bar = el('div', 'bar');
      bar.setAttribute('role', 'meter');
      bar.setAttribute('aria-valuemin', '0');
      bar.setAttribute('aria-valuemax', '100');
      bar.setAttribute('aria-label', label);
      bar.append(el('div', 'fill'));
      box.append(row, bar, el('div', 'msub'));
    }
    return {
      set(percent, value, sub, warn) {
        const p = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
        setText(box.querySelector('.mval'), value);
        setText(box.querySelector('.msub'), sub || '');
        box.querySelector('.msub').hidden = !sub;
        box.querySelector('.fill').style.width = p + '%';
        box.querySelector('.bar').setAttribute('aria-valuenow', p.toFixed(1));
        box.classList.toggle('warn', !!warn);
      },
      label(text) { setText(box.querySelector('.mlabel'), text); box.querySelector('.bar').setAttribute('aria-label', text); },
    };
  }

  // Sparkline over the last HISTORY_MS, always the whole of it, so that its width is a fixed
  // span of time: one series rising from the bottom (processors), or receive rising and send
  // falling from a middle line (network), so that neither hides the other. Its label names the
  // peak in the chart's unit (`peakText`).
  function spark(box, series, peakText) {
    let svg = box.querySelector('svg');
    const mirrored = series.length === 2;
    const mid = mirrored ? 20 : 39, height = mirrored ? 19 : 37;
    if (!svg) {
      svg = document.createElementNS(SVG, 'svg');
      svg.setAttribute('class', 'spark');
      svg.setAttribute('viewBox', '0 0 300 40');
      svg.setAttribute('preserveAspectRatio', 'none');
      svg.setAttribute('role', 'img');
      const path = (cls) => {
        const p = document.createElementNS(SVG, 'path');
        p.setAttribute('class', cls);
        p.setAttribute('vector-effect', 'non-scaling-stroke');
        svg.append(p);
        return p;
      };
      path('base').setAttribute('d', `M0 ${mid}H300`);
      for (const name of series) { path(`s-${name} area`); path(`s-${name} line`); }
      box.classList.add('sparkbox');
      box.append(svg, el('span', 'peak'));
    }
    // points: [time, first series, second series]; fixedMax for fractions, else the peak.
    return (points, now, fixedMax) => {
      let peak = 0;
      for (const p of points) peak = Math.max(peak, p[1], p[2] || 0);
      const max = fixedMax || peak || 1;
      const span = HISTORY_MS;
      setText(box.querySelector('.peak'), peakText(peak));
      const x = (t) => (300 * (1 - (now - t) / span)).toFixed(1);
      series.forEach((name, k) => {
        const sign = k === 0 ? -1 : 1;
        const y = (v) => (mid + sign * height * Math.min(1, v / max)).toFixed(1);
        const line = points.map((p, n) => (n ? 'L' : 'M') + x(p[0]) + ' ' + y(p[k + 1])).join('');
        svg.querySelector(`.s-${name}.line`).setAttribute('d', line);
        svg.querySelector(`.s-${name}.area`).setAttribute('d', points.length > 1 ?
          `${line}L${x(points[points.length - 1][0])} ${mid}L${x(points[0][0])} ${mid}Z` : '');
      });
      return { span, peak };
    };
  }

  // ---- requests ----
  class Failure extends Error {
    constructor(message, keyRejected) { super(message); this.keyRejected = keyRejected; }
  }
  // Header values are bytes: send the key as its UTF-8 bytes, as typed.
  function keyHeaders() {
    if (!st.key) return {};
    return { Key: String.fromCharCode(...new TextEncoder().encode(st.key)) };
  }
  async function getJson(path, timeout) {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), timeout);
    let res, text;
    try {
      res = await fetch(path, { headers: keyHeaders(), cache: 'no-store', credentials: 'omit', redirect: 'error', signal: ctl.signal });
      text = await res.text();
    } catch (e) {
      throw new Failure(ctl.signal.aborted ? `No answer from the agent within ${timeout / 1000} s` : `The agent did not answer (${e.message})`);
    } finally {
      clearTimeout(timer);
    }
    let body = null;
    try { body = JSON.parse(text); } catch (e) { /* not JSON */ }
    if (body && typeof body === 'object' && typeof body.success === 'boolean') {
      if (body.success) return body.data;
      const msg = typeof body.data === 'string' ? body.data : JSON.stringify(body.data);
      throw new Failure(msg, body.data === KEY_REJECTED);
    }
    throw new Failure(`HTTP ${res.status}` + (text ? ': ' + text.slice(0, 300) : ' with an empty answer'));
  }

  // ---- refresh loop ----
  function setState(name, text) {
    root.dataset.state = name;
    setText($('state'), text);
  }
  function showAlert(text) {
    $('alert').hidden = !text;
    setText($('alert'), text || '');
  }
  async function refresh() {
    clearTimeout(st.timer);
    if (st.key === null || st.busy) return;
    st.busy = true;
    const started = performance.now();
    let doc = null, failure = null;
    try { doc = await getJson('stat', TIMEOUT_MS); } catch (e) { failure = e; }
    st.busy = false;
    if (st.key === null) return;
    if (failure && failure.keyRejected) { askKey(failure.message); return; }
    showDashboard();
    if (failure) {
      showAlert(st.last ? `${failure.message} — showing the figures from ${clock(st.lastAt)}.` : failure.message);
      setState('stale', st.last ? `Last good answer ${clock(st.lastAt)}` : 'No answer yet');
    } else {
      try {
        render(doc);
      } catch (e) {
        showAlert('The answer could not be shown: ' + e.message);
      }
    }
    schedule(started);
  }
  function schedule(started) {
    clearTimeout(st.timer);
    if (st.paused || st.key === null) return;
    if (document.hidden) return;  // resumed by visibilitychange
    const wait = Math.max(100, st.every - (performance.now() - started));
    st.timer = setTimeout(refresh, wait);
  }
  function liveText() {
    return st.paused ? `Paused · figures from ${clock(st.lastAt)}` : `Live · updated ${clock(st.lastAt)}`;
  }

  // ---- rendering ----
  function render(d) {
    const now = Date.now();
    st.last = d;
    st.lastAt = now;
    renderHost(d.host || {});
    renderCpu(d.cpu || {});
    renderMem((d.mem || {}).virtual || {}, (d.mem || {}).swap || {});
    record(d.net || {}, now);
    renderNet(now);
    renderDisks(d.disk || {}, d.disks);
    showAlert('');
    st.renders++;
    root.dataset.refreshes = String(st.renders);
    setState(st.paused ? 'paused' : 'live', liveText());
  }

  function renderHost(h) {
    const name = h.hostname || '(no host name)';
    setText($('host'), name);
    document.title = name + ' · orbisk';
    const platform = [h.platform, h.platformVersion].filter(Boolean).join(' ');
    setText($('sys'), [platform, h.kernelVersion && h.kernelArch ? `${h.kernelVersion} ${h.kernelArch}` : h.kernelVersion, 'up\u00a0' + duration(h.uptime).replace(/ /g, '\u00a0')].filter(Boolean).join(' · '));
    setText($('uptime'), duration(h.uptime));
    setText($('booted'), h.bootTime ? new Date(h.bootTime * 1000).toLocaleString() : '–');
    setText($('platform'), platform ? `${platform}${h.platformFamily && h.platformFamily !== h.platform ? ` (${h.platformFamily} family)` : ''}` : '–');
    setText($('kernel'), [h.os, h.kernelVersion, h.kernelArch].filter(Boolean).join(' ') || '–');
    setText($('virt'), [h.virtualizationSystem, h.virtualizationRole].filter(Boolean).join(', ') || 'none detected');
    setText($('procs'), String(h.procs ?? '–'));
    setText($('hostid'), h.hostid || '–');
  }

  function renderCpu(c) {
    const single = Array.isArray(c.single) ? c.single : [];
    setText($('cpu-count'), single.length === 1 ? '1 processor' : `${single.length} processors`);
    meter($('cpu-total'), 'All processors').set(c.multi * 100, pct(c.multi * 100));
    const now = Date.now();
    st.cpuHistory.push([now, Number(c.multi) || 0]);
    while (now - st.cpuHistory[0][0] > HISTORY_MS) st.cpuHistory.shift();
    const line = spark($('cpu-spark'), ['cpu'], (p) => `peak ${pct(p * 100)} · scale 100%`)(st.cpuHistory, now, 1);
    setText($('cpu-window'), 'last ' + minutes(line.span));
    $('cpu-spark').firstChild.setAttribute('aria-label', `All processors, last ${minutes(line.span)}: peak ${pct(line.peak * 100)}`);
    const box = $('cpus');
    // Many processors take the whole width, in small cells.
    box.classList.toggle('many', single.length > 16);
    $('cpu-card').classList.toggle('wide', single.length > 16);
    while (box.children.length > single.length) box.lastChild.remove();
    single.forEach((f, i) => {
      let m = box.children[i];
      if (!m) { m = el('div', 'meter'); m.dataset.cpu = String(i); box.append(m); }
      meter(m, 'cpu' + i).set(f * 100, pct(f * 100));
    });
  }

  function renderMem(v, s) {
    meter($('mem'), 'Memory').set(v.usedPercent, pct(v.usedPercent),
      `${bytes(v.used)} used of ${bytes(v.total)} · ${bytes(v.available)} available · ${bytes(v.cached)} cached · ${bytes(v.buffers)} buffers`,
      v.usedPercent > 90);
    const swap = meter($('swap'), 'Swap');
    if (!s.total) swap.set(0, 'none', 'No swap space is configured.');
    else swap.set(s.usedPercent, pct(s.usedPercent), `${bytes(s.used)} used of ${bytes(s.total)}`, s.usedPercent > 90);
  }

  // Rate history kept in the page: the agent keeps none.
  function record(net, now) {
    const add = (name, delta) => {
      let h = st.history.get(name);
      if (!h) { h = []; st.history.set(name, h); }
      h.push([now, Number(delta.in) || 0, Number(delta.out) || 0]);
      while (h.length && now - h[0][0] > HISTORY_MS) h.shift();
    };
    add('', net.delta || {});
    const devices = net.devices || {};
    for (const name of Object.keys(devices)) add(name, devices[name].delta || {});
    for (const name of [...st.history.keys()]) {
      if (name && !(name in devices)) st.history.delete(name);
    }
    st.devices = devices;
    st.netTotal = net;
  }

  function renderNet(now) {
    const net = st.netTotal || {};
    setText($('net-rx'), rate((net.delta || {}).in));
    setText($('net-tx'), rate((net.delta || {}).out));
    const peakRate = (p) => 'peak ' + rate(p);
    const total = spark($('net-spark'), ['rx', 'tx'], peakRate)(st.history.get('') || [], now);
    setText($('net-window'), 'last ' + minutes(total.span));
    $('net-spark').firstChild.setAttribute('aria-label', `Last ${minutes(total.span)}: receive above the line, send below, peak ${rate(total.peak)}`);
    const list = $('ifaces');
    const devices = st.devices || {};
    // Rows are kept by the raw name: a selector would need it escaped, and no escape matches
    // every name (CSS.escape turns a NUL into U+FFFD).
    const rows = st.ifaceRows;
    for (const [name, row] of [...rows]) {
      if (!Object.prototype.hasOwnProperty.call(devices, name)) { row.remove(); rows.delete(name); }
    }
    for (const name of Object.keys(devices)) {
      let row = rows.get(name);
      if (!row) {
        row = el('div', 'iface' + (name === 'lo' ? ' lo' : ''));
        row.dataset.iface = name;
        row.append(el('span', 'name', name), el('span', 'rx rate'), el('span', 'tx rate'), el('div', 'spark'), el('span', 'tot'));
        list.append(row);
        rows.set(name, row);
      }
      const dev = devices[name];
      const delta = dev.delta || {}, total = dev.total || {};
      setText(row.querySelector('.rx'), rate(delta.in));
      setText(row.querySelector('.tx'), rate(delta.out));
      setText(row.querySelector('.tot'), `${bytes(total.in)} / ${bytes(total.out)}`);
      const line = spark(row.querySelector('div.spark'), ['rx', 'tx'], peakRate)(st.history.get(name) || [], now);
      row.querySelector('svg').setAttribute('aria-label', `${name}, last ${minutes(line.span)}: peak ${rate(line.peak)}`);
    }
  }

  function renderDisks(disk, disks) {
    const used = Number(disk.used) || 0, free = Number(disk.free) || 0;
    const p = used + free > 0 ? used / (used + free) * 100 : 0;
    meter($('rootfs'), 'Root filesystem /').set(p, pct(p),
      `${bytes(used)} used of ${bytes(disk.total)} · ${bytes(free)} free`, p > 90);
    $('parts-note').hidden = Array.isArray(disks);
    const box = $('parts');
    const list = Array.isArray(disks) ? disks : [];
    while (box.children.length > list.length) box.lastChild.remove();
    list.forEach((part, i) => {
      let m = box.children[i];
      if (!m) { m = el('div', 'meter'); box.append(m); }
      m.dataset.mount = part.mount;
      const bar = meter(m, part.mount);
      bar.label(part.mount);
      bar.set(part.percent, pct(part.percent),
        `${bytes(part.used)} of ${bytes(part.total)} · ${part.device} · ${part.fstype}`, part.percent > 90);
    });
  }

  // ---- the key ----
  function askKey(message) {
    st.key = null;
    session.clear();
    clearTimeout(st.timer);
    $('dash').hidden = true;
    $('controls').hidden = true;
    showAlert('');
    $('login').hidden = false;
    $('connect').disabled = false;
    setText($('login-msg'), message || '');
    root.dataset.state = 'login';
    const input = $('key');
    input.focus();
    input.select();
  }
  function showDashboard() {
    $('login').hidden = true;
    $('dash').hidden = false;
    $('controls').hidden = false;
  }
  $('login').addEventListener('submit', (ev) => {
    ev.preventDefault();
    st.key = $('key').value;
    session.set(st.key);
    $('key').value = '';
    $('connect').disabled = true;
    setText($('login-msg'), '');
    setState('connecting', 'Connecting…');
    refresh();
  });
  $('forget').addEventListener('click', () => askKey(''));

  // ---- controls ----
  function applyPrefs() {
    $('every').value = String(st.every);
    if ($('every').value !== String(st.every)) { st.every = 2000; $('every').value = '2000'; }
    for (const r of document.querySelectorAll('input[name=unit]')) r.checked = r.value === st.unit;
  }
  $('every').addEventListener('change', () => {
    st.every = Math.max(1000, Number($('every').value) || 2000);
    savePrefs();
    if (!st.busy) schedule(performance.now() - st.every + 50);
  });
  for (const r of document.querySelectorAll('input[name=unit]')) {
    r.addEventListener('change', () => {
      st.unit = r.value;
      savePrefs();
      if (st.last) renderNet(Date.now());
    });
  }
  $('pause').addEventListener('click', () => {
    st.paused = !st.paused;
    $('pause').setAttribute('aria-pressed', String(st.paused));
    setText($('pause'), st.paused ? 'Resume' : 'Pause');
    if (st.paused) {
      clearTimeout(st.timer);
      if (st.last) setState('paused', liveText());
    } else {
      refresh();
    }
  });
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && st.key !== null && !st.paused) refresh();
  });

  // ---- network tests, shown only when the agent runs them ----
  function table(headers, rows) {
    const wrap = el('div', 'tablewrap');
    const t = el('table');
    const tr = el('tr');
    headers.forEach(([h, cls]) => { const th = el('th', cls, h); th.scope = 'col'; tr.append(th); });
    t.append(el('thead'), el('tbody'));
    t.tHead.append(tr);
    for (const r of rows) {
      const row = el('tr');
      r.forEach((c, i) => row.append(el('td', [headers[i][1], c.cls].filter(Boolean).join(' '), c.text)));
      t.tBodies[0].append(row);
    }
    wrap.append(t);
    return wrap;
  }
  const ms = (v) => Number.isFinite(v) ? v.toFixed(1) : '–';

  function setupMtr() {
    const form = $('mtr-form'), out = $('mtr-out');
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const host = form.host.value.trim(), count = Number(form.count.value);
      const button = form.querySelector('button');
      button.disabled = true;
      out.replaceChildren(el('p', 'muted', `Tracing the route to ${host}: ${count} round${count === 1 ? '' : 's'}, about ${count} s…`));
      try {
        const q = new URLSearchParams({ host, count: String(count) });
        const data = await getJson('mtr?' + q, count * 1000 + 30000);
        const report = (data && data.report) || {};
        const hubs = Array.isArray(report.hubs) ? report.hubs : [];
        const rows = hubs.map((h) => [h, h['Loss%'] >= 100 ? () => '–' : ms]).map(([h, t]) => [
          { text: String(h.count) },
          { text: h.host + (Array.isArray(h.others) && h.others.length ? ` (also ${h.others.join(', ')})` : '') },
          { text: pct(h['Loss%']), cls: h['Loss%'] > 0 ? 'lossy' : '' },
          { text: String(h.Snt) }, { text: t(h.Last) }, { text: t(h.Avg) },
          { text: t(h.Best) }, { text: t(h.Wrst) }, { text: t(h.StDev) },
        ]);
        out.replaceChildren(el('p', 'muted', `${(report.mtr || {}).src || ''} → ${(report.mtr || {}).dst || host}, times in ms`),
          table([['Hop'], ['Host'], ['Loss'], ['Sent', 'opt'], ['Last'], ['Avg'], ['Best', 'opt'], ['Worst', 'opt'], ['StDev', 'opt']], rows));
      } catch (e) {
        if (e.keyRejected) { askKey(e.message); return; }
        out.replaceChildren(el('p', 'alert', e.message));
      } finally {
        button.disabled = false;
      }
    });
  }

  function setupIperf() {
    const form = $('iperf-form'), out = $('iperf-out'), go = $('iperf-go');
    let ws = null;
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      if (ws) { ws.close(1000); return; }
      // A browser cannot put headers on a WebSocket: the key travels as the key parameter.
      const url = new URL('iperf3ws', location.href);
      url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
      const q = url.searchParams;
      q.set('host', form.host.value.trim());
      q.set('port', form.port.value || '5201');
      q.set('time', form.time.value);
      q.set('parallel', form.parallel.value);
      if (form.reverse.checked) q.set('reverse', '1');
      if (st.key) q.set('key', st.key);
      const points = [];
      const status = el('p', 'muted', 'Connecting…');
      const now = el('p', 'fig');
      const seconds = Math.max(1, Number(form.time.value) || 5);
      // The rate axis runs from 0 to the peak so far, the time axis over the whole test.
      const chart = document.createElementNS(SVG, 'svg');
      chart.setAttribute('class', 'chart');
      chart.setAttribute('viewBox', '0 0 300 100');
      chart.setAttribute('preserveAspectRatio', 'none');
      chart.setAttribute('role', 'img');
      const line = (cls, d) => {
        const p = document.createElementNS(SVG, 'path');
        p.setAttribute('class', cls);
        p.setAttribute('vector-effect', 'non-scaling-stroke');
        if (d) p.setAttribute('d', d);
        chart.append(p);
        return p;
      };
      line('grid', 'M0 4H300');
      line('axis', 'M0 0V99H300');
      const path = line('tx');
      path.setAttribute('stroke-width', '2');
      const peakLabel = el('span', 'ytop', 'peak –');
      const xaxis = el('div', 'xaxis');
      xaxis.append(el('span', '', '0 s'), el('span', '', 'time'), el('span', '', `${seconds} s`));
      const box = el('div', 'chartbox');
      box.append(el('span', 'ytitle', 'rate'), peakLabel, chart, el('span', 'ybottom', '0'), xaxis);
      out.replaceChildren(status, now, box);
      let ended = false;
      ws = new WebSocket(url);
      setText(go, 'Stop');
      ws.onopen = () => setText(status, 'Running…');
      ws.onmessage = (m) => {
        let msg;
        try { msg = JSON.parse(m.data); } catch (e) { return; }
        if (msg.error) { setText(status, ''); out.prepend(el('p', 'alert', msg.error)); ended = true; return; }
        if (msg.sum_sent || msg.sum_received) {
          ended = true;
          const s = msg.sum_sent || {}, r = msg.sum_received || {};
          setText(status, `Done: sent ${bytes(s.bytes)} at ${scaled(s.bits_per_second, 1000, BITS)}, received ${bytes(r.bytes)} at ${scaled(r.bits_per_second, 1000, BITS)}` +
            (Number.isFinite(s.retransmits) ? `, ${s.retransmits} retransmits` : '') + '.');
          return;
        }
        const sum = msg.sum || {};
        points.push([Number(sum.end) || points.length + 1, Number(sum.bits_per_second) || 0]);
        setText(now, scaled(sum.bits_per_second, 1000, BITS));
        const peak = Math.max(0, ...points.map((p) => p[1]));
        const max = peak || 1;
        path.setAttribute('d', points.map((p, i) => (i ? 'L' : 'M') + (300 * Math.min(1, p[0] / seconds)).toFixed(1) + ' ' + (99 - 95 * p[1] / max).toFixed(1)).join(''));
        setText(peakLabel, 'peak ' + scaled(peak, 1000, BITS));
        chart.setAttribute('aria-label', `Throughput per second over ${seconds} s, peak ${scaled(peak, 1000, BITS)}`);
      };
      ws.onclose = (c) => {
        if (!ended) setText(status, c.code === 1000 ? 'Stopped.' : `The test ended without a result (close code ${c.code}).`);
        ws = null;
        setText(go, 'Start');
      };
    });
  }

  // ---- start ----
  setText(document.querySelector('.iface.head .sparkh'), 'Last ' + minutes(HISTORY_MS));
  loadPrefs();
  applyPrefs();
  // The agent names the network tests it runs (none unless its configuration switches them on).
  const tests = (root.dataset.networkTests || '').split(' ');
  if (tests.includes('mtr')) { $('mtr-card').hidden = false; setupMtr(); }
  if (tests.includes('iperf3')) { $('iperf-card').hidden = false; setupIperf(); }
  const saved = session.get();
  if (saved === null) {
    askKey('');
  } else {
    st.key = saved;
    setState('connecting', 'Connecting…');
    refresh();
  }
})();
