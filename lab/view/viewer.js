"use strict";
// Replays traces of sga-lab trace: the data is in the page, nothing is fetched.
(function () {
  const SVG = "http://www.w3.org/2000/svg";
  const GENES = 24;
  const LB = 0;
  const UB = 50;
  const PI = 3.1415926535;
  // Sequential colours, dark for the best rank to light for the worst; their lightness grows
  // steadily, so the ranks stay apart in grey scale too.
  const RANK_COLOURS = ["#440154", "#482878", "#3e4989", "#31688e", "#26828e", "#1f9e89",
                        "#35b779", "#6ece58", "#b5de2b", "#fde725"];
  const ZOOMS = [8, 4, 2, 1, 0.5, 0.25, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001];

  const started = performance.now();
  const data = JSON.parse(document.getElementById("trace-data").textContent);
  const timings = { parse: performance.now() - started, firstDraw: null, renders: [] };
  window.sgaView = { timings: timings, data: data };

  function objective(x) {
    const y = x * PI;
    return Math.sin(y) + 10 * Math.sin(y / (UB - LB));
  }

  function element(name, attributes, parent, text) {
    const node = document.createElementNS(SVG, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  }

  function html(name, attributes, parent, text) {
    const node = document.createElement(name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (text !== undefined) node.textContent = text;
    if (parent) parent.appendChild(node);
    return node;
  }

  function rankColour(rank, count) {
    const t = count > 1 ? rank / (count - 1) : 0;
    const at = t * (RANK_COLOURS.length - 1);
    const low = Math.floor(at);
    const high = Math.min(low + 1, RANK_COLOURS.length - 1);
    const mix = at - low;
    const channel = (colour, i) => parseInt(colour.substr(1 + 2 * i, 2), 16);
    let out = "#";
    for (let i = 0; i < 3; ++i) {
      const value = Math.round(channel(RANK_COLOURS[low], i) * (1 - mix) +
                               channel(RANK_COLOURS[high], i) * mix);
      out += value.toString(16).padStart(2, "0");
    }
    return out;
  }

  const PALETTE = [];
  for (let i = 0; i < 256; ++i) PALETTE.push(rankColour(i, 256));
  function colourOfRank(rank, count) {
    return PALETTE[count > 1 ? Math.round(rank / (count - 1) * 255) : 0];
  }

  function fixed(value, digits) {
    return Number(value).toFixed(digits);
  }

  function geneOf(value, j) {
    return (value >>> j) & 1;
  }

  function geneList(bits) {
    const genes = [];
    for (let j = 0; j < GENES; ++j) if (geneOf(bits, j)) genes.push(j);
    return genes;
  }

  // A plot area inside an SVG of width x height, mapping data onto it.
  function makePlot(svg, width, height, margin) {
    svg.setAttribute("viewBox", "0 0 " + width + " " + height);
    const plot = {
      svg: svg, left: margin.left, top: margin.top,
      width: width - margin.left - margin.right, height: height - margin.top - margin.bottom,
      x0: 0, x1: 1, y0: 0, y1: 1,
    };
    plot.px = (x) => plot.left + (x - plot.x0) / (plot.x1 - plot.x0) * plot.width;
    plot.py = (y) => plot.top + (plot.y1 - y) / (plot.y1 - plot.y0) * plot.height;
    plot.publish = () => {
      const d = svg.dataset;
      d.x0 = plot.x0; d.x1 = plot.x1; d.y0 = plot.y0; d.y1 = plot.y1;
      d.left = plot.left; d.top = plot.top; d.width = plot.width; d.height = plot.height;
    };
    return plot;
  }

  function ticks(low, high, count) {
    const span = high - low;
    const raw = span / count;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) || raw;
    const out = [];
    for (let t = Math.ceil(low / step) * step; t <= high + step * 1e-9; t += step) {
      out.push(Math.abs(t) < step * 1e-9 ? 0 : t);
    }
    return { values: out, step: step };
  }

  function tickText(value, step) {
    const digits = Math.max(0, Math.min(6, -Math.floor(Math.log10(step) + 1e-9)));
    return value.toFixed(digits);
  }

  function drawAxes(plot, group, xLabel, yLabel) {
    group.textContent = "";
    const xt = ticks(plot.x0, plot.x1, 8);
    const yt = ticks(plot.y0, plot.y1, 6);
    for (const t of xt.values) {
      const x = plot.px(t);
      element("line", { class: "grid", x1: x, x2: x, y1: plot.top, y2: plot.top + plot.height },
              group);
      element("text", { x: x, y: plot.top + plot.height + 14, "text-anchor": "middle" }, group,
              tickText(t, xt.step));
    }
    for (const t of yt.values) {
      const y = plot.py(t);
      element("line", { class: "grid", x1: plot.left, x2: plot.left + plot.width, y1: y, y2: y },
              group);
      element("text", { x: plot.left - 5, y: y + 4, "text-anchor": "end" }, group,
              tickText(t, yt.step));
    }
    element("rect", { x: plot.left, y: plot.top, width: plot.width, height: plot.height,
                      fill: "none", class: "axis" }, group);
    element("text", { x: plot.left + plot.width / 2, y: plot.top + plot.height + 29,
                      "text-anchor": "middle" }, group, xLabel);
    element("text", { x: 12, y: plot.top + plot.height / 2, "text-anchor": "middle",
                      transform: "rotate(-90 12 " + (plot.top + plot.height / 2) + ")" },
            group, yLabel);
  }

  function curvePath(plot, samples, from, to) {
    let d = "";
    for (let i = 0; i <= samples; ++i) {
      const x = from + (to - from) * i / samples;
      d += (i ? "L" : "M") + plot.px(x).toFixed(2) + " " + plot.py(objective(x)).toFixed(2);
    }
    return d;
  }

  function diamond(x, y, r) {
    return "M" + x + " " + (y - r) + "L" + (x + r) + " " + y + "L" + x + " " + (y + r) +
           "L" + (x - r) + " " + y + "Z";
  }

  function star(x, y, r) {
    let d = "";
    for (let i = 0; i < 10; ++i) {
      const a = Math.PI / 2 + i * Math.PI / 5;
      const rr = i % 2 ? r * 0.45 : r;
      d += (i ? "L" : "M") + (x + rr * Math.cos(a)).toFixed(2) + " " +
           (y - rr * Math.sin(a)).toFixed(2);
    }
    return d + "Z";
  }

  // ---- One trace's part of the page ----------------------------------------------------

  function TraceView(trace, number, root) {
    this.trace = trace;
    this.id = "t" + number;
    this.popSize = trace.parameters.PopSize;
    this.first = trace.gens[0].g;
    this.last = trace.gens[trace.gens.length - 1].g;
    this.slot = null;  // the selected individual; null follows the best
    this.zoom = 2;
    this.build(number, root);
  }

  // x of a chromosome's binary value, with the program's own arithmetic.
  const VALUES = 16777215;  // 2^24 - 1
  function xOfValue(value) {
    return value / VALUES * (UB - LB) + LB;
  }

  TraceView.prototype.generation = function (g) {
    const index = g - this.first;
    if (index < 0 || index >= this.trace.gens.length) return null;
    const gen = this.trace.gens[index];
    if (!gen.x) gen.x = gen.v.map(xOfValue);
    return gen;
  };

  TraceView.prototype.build = function (number, root) {
    const id = this.id;
    const section = html("section", { class: "trace", id: id, "aria-labelledby": id + "-title" },
                         root);
    html("h2", { id: id + "-title" }, section,
         (data.traces.length > 1 ? "Run " + (number + 1) + ": " : "") + this.trace.label);
    this.status = html("p", { class: "status", id: id + "-status", "aria-live": "polite" },
                       section);
    const plots = html("div", { class: "plots" }, section);

    const landscapeFigure = html("figure", {}, plots);
    this.landscape = this.makePointPlot(landscapeFigure, id + "-landscape",
                                        "The population on f(x) over the whole interval");
    legend(landscapeFigure);
    html("figcaption", {}, landscapeFigure,
         "The population on f(x), x from 0 to 50. Colour shows rank (darkest best); the " +
         "diamond is the elite, the dashed ring the best, the star the optimum; click a " +
         "point to pick it.");
    const zoomFigure = html("figure", {}, plots);
    const zoomBar = html("div", { class: "pick" }, zoomFigure);
    const zoomIn = html("button", { type: "button", id: id + "-zoom-in",
                                    "aria-keyshortcuts": "+" }, zoomBar, "Zoom in (+)");
    const zoomOut = html("button", { type: "button", id: id + "-zoom-out",
                                     "aria-keyshortcuts": "-" }, zoomBar, "Zoom out (\u2212)");
    zoomIn.addEventListener("click", () => { this.zoomBy(1); render(); });
    zoomOut.addEventListener("click", () => { this.zoomBy(-1); render(); });
    this.zoomPlot = this.makePointPlot(zoomFigure, id + "-zoom", "The region around the best");
    this.zoomCaption = html("figcaption", { id: id + "-zoom-caption" }, zoomFigure);

    const progressFigure = html("figure", {}, section);
    const svg = element("svg", { id: id + "-progress", role: "img",
                                 "aria-label": "fbest and favg over the generations so far" },
                        progressFigure);
    this.progress = makePlot(svg, data.traces.length > 1 ? 640 : 900, 210, { left: 52, right: 14, top: 12, bottom: 36 });
    html("figcaption", {}, progressFigure,
         "fbest (solid) and favg (dashed) over the generations so far; the dotted line marks " +
         "the generation shown.");
    this.buildProgress();

    const panels = html("div", { class: "panels" }, section);
    const individual = html("section", { class: "panel individual",
                                          "aria-labelledby": id + "-individual-title" }, panels);
    html("h3", { id: id + "-individual-title" }, individual, "Individual");
    const pick = html("div", { class: "pick" }, individual);
    const label = html("label", { for: id + "-slot" }, pick, "Slot ");
    this.slotInput = html("input", { type: "number", id: id + "-slot", min: 0,
                                     max: this.popSize - 1, step: 1, value: 0 }, label);
    const previous = html("button", { type: "button", id: id + "-previous",
                                      "aria-keyshortcuts": "[" }, pick, "\u25C0\uFE0E Previous");
    const next = html("button", { type: "button", id: id + "-next", "aria-keyshortcuts": "]" },
                      pick, "Next \u25B6\uFE0E");
    const best = html("button", { type: "button", id: id + "-pick-best",
                                  "aria-keyshortcuts": "B" }, pick, "Best");
    const elite = html("button", { type: "button", id: id + "-pick-elite" }, pick, "Elite");
    this.slotInput.addEventListener("change", () => {
      const value = Math.round(Number(this.slotInput.value));
      if (Number.isFinite(value)) this.select(Math.min(this.popSize - 1, Math.max(0, value)));
    });
    previous.addEventListener("click", () => this.selectBy(-1));
    next.addEventListener("click", () => this.selectBy(1));
    best.addEventListener("click", () => { this.slot = null; render(); });
    elite.addEventListener("click", () => this.select(0));
    this.about = html("p", { class: "about", id: id + "-about" }, individual);
    this.rows = html("div", { class: "rows", id: id + "-genes" }, individual);
    this.made = html("div", { class: "made", id: id + "-made" }, individual);

    const tournaments = html("section", { class: "panel tournaments",
                                          "aria-labelledby": id + "-tournaments-title" }, panels);
    html("h3", { id: id + "-tournaments-title" }, tournaments, "Selection in this step");
    this.summary = html("p", { class: "summary", id: id + "-summary" }, tournaments);
    this.tournamentList = html("div", { id: id + "-tournaments" }, tournaments);
  };

  TraceView.prototype.makePointPlot = function (figure, id, label) {
    const svg = element("svg", { id: id, role: "img", "aria-label": label }, figure);
    const plot = makePlot(svg, 640, 330, { left: 48, right: 12, top: 14, bottom: 38 });
    element("defs", {}, svg).appendChild(
        element("clipPath", { id: id + "-clip" }, null)).appendChild(
        element("rect", { x: plot.left, y: plot.top, width: plot.width, height: plot.height }));
    plot.axes = element("g", {}, svg);
    const inside = element("g", { "clip-path": "url(#" + id + "-clip)" }, svg);
    plot.curve = element("path", { class: "curve" }, inside);
    plot.optimumLine = element("line", { class: "optimum" }, inside);
    plot.points = element("g", { class: "points" }, inside);
    plot.pool = [];
    for (let i = 0; i < this.popSize; ++i) {
      plot.pool.push(element("circle", { class: "pt", r: 4 }, plot.points));
    }
    plot.elite = element("path", { class: "elite" }, inside);
    plot.best = element("circle", { class: "best", r: 8 }, inside);
    plot.chosen = element("circle", { class: "chosen", r: 10 }, inside);
    plot.star = element("path", { class: "star" }, inside);
    plot.optimumText = element("text", { "text-anchor": "start" }, inside);
    plot.points.addEventListener("click", (event) => {
      const slot = event.target.dataset && event.target.dataset.slot;
      if (slot !== undefined) this.select(Number(slot));
    });
    plot.key = null;
    return plot;
  };

  TraceView.prototype.zoomBy = function (direction) {
    const index = ZOOMS.indexOf(this.zoom) + direction;
    this.zoom = ZOOMS[Math.max(0, Math.min(ZOOMS.length - 1, index))];
  };

  TraceView.prototype.select = function (slot) {
    this.slot = slot;
    render();
  };

  TraceView.prototype.selectBy = function (step) {
    const shown = this.slot === null ? this.shownBest : this.slot;
    this.select((shown + step + this.popSize) % this.popSize);
  };

  // Ranks: the number of individuals strictly fitter, so that equals share a colour.
  function ranking(gen) {
    const order = gen.f.map((_, i) => i);
    order.sort((a, b) => gen.f[a] - gen.f[b] || a - b);  // worst first, drawn first
    const rank = new Array(order.length);
    let strictlyBetter = 0;
    for (let k = order.length - 1; k >= 0; --k) {
      const i = order[k];
      if (k < order.length - 1 && gen.f[i] !== gen.f[order[k + 1]]) {
        strictlyBetter = order.length - 1 - k;
      }
      rank[i] = strictlyBetter;
    }
    return { order: order, rank: rank };
  }

  TraceView.prototype.drawPoints = function (plot, gen, ranks, radius, visibleOnly) {
    // Only what changed is written: most points keep their place from step to step.
    const count = this.popSize;
    if (!plot.shown) plot.shown = plot.pool.map(() => ({ slot: "", cx: "", cy: "", fill: "",
                                                         hidden: false, r: "" }));
    for (let k = 0; k < count; ++k) {
      const i = ranks.order[k];
      const node = plot.pool[k];
      const was = plot.shown[k];
      const x = gen.x[i];
      const hidden = visibleOnly && (x < plot.x0 || x > plot.x1);
      if (hidden !== was.hidden) {
        node.style.display = hidden ? "none" : "";
        was.hidden = hidden;
      }
      const slot = String(i);
      if (slot !== was.slot) { node.dataset.slot = slot; was.slot = slot; }
      if (hidden) continue;
      const cx = plot.px(x).toFixed(2);
      const cy = plot.py(gen.f[i]).toFixed(2);
      const fill = colourOfRank(ranks.rank[i], count);
      const r = String(radius);
      if (cx !== was.cx) { node.setAttribute("cx", cx); was.cx = cx; }
      if (cy !== was.cy) { node.setAttribute("cy", cy); was.cy = cy; }
      if (fill !== was.fill) { node.setAttribute("fill", fill); was.fill = fill; }
      if (r !== was.r) { node.setAttribute("r", r); was.r = r; }
    }
    const place = (node, i, attributes) => {
      if (i === null || i < 0) {
        node.style.display = "none";
        return;
      }
      node.style.display = "";
      attributes(plot.px(gen.x[i]), plot.py(gen.f[i]));
    };
    place(plot.elite, gen.el >= 0 ? 0 : -1, (x, y) =>
      plot.elite.setAttribute("d", diamond(x.toFixed(2) * 1, y.toFixed(2) * 1, radius + 5)));
    place(plot.best, gen.b, (x, y) => { plot.best.setAttribute("cx", x.toFixed(2));
                                        plot.best.setAttribute("cy", y.toFixed(2)); });
    const chosen = this.slot === null ? gen.b : this.slot;
    place(plot.chosen, chosen, (x, y) => { plot.chosen.setAttribute("cx", x.toFixed(2));
                                           plot.chosen.setAttribute("cy", y.toFixed(2)); });
    const ox = plot.px(data.optimum.x);
    const oy = plot.py(data.optimum.fitness);
    plot.optimumLine.setAttribute("x1", ox); plot.optimumLine.setAttribute("x2", ox);
    plot.optimumLine.setAttribute("y1", plot.top + plot.height);
    plot.optimumLine.setAttribute("y2", oy);
    plot.star.setAttribute("d", star(ox, oy - 14, 7));
    plot.optimumText.setAttribute("x", ox + 11);
    plot.optimumText.setAttribute("y", oy - 10);
    plot.optimumText.textContent = "optimum x = " + fixed(data.optimum.x, 4);
    const outside = ox < plot.left || ox > plot.left + plot.width;
    plot.optimumText.style.display = outside ? "none" : "";
  };

  // The key to the point plots, as a line of its own under the landscape.
  function legend(parent) {
    const box = html("div", { class: "legend" }, parent);
    const symbol = (label, draw) => {
      const item = html("span", { class: "item" }, box);
      const svg = element("svg", { width: 18, height: 18, viewBox: "0 0 18 18",
                                   "aria-hidden": "true" }, item);
      draw(svg);
      item.appendChild(document.createTextNode(label));
    };
    const ranks = html("span", { class: "item" }, box);
    const bar = element("svg", { width: 100, height: 14, viewBox: "0 0 100 14",
                                 "aria-hidden": "true" }, ranks);
    for (let i = 0; i < 10; ++i) {
      element("rect", { x: i * 10, y: 1, width: 10, height: 12, fill: rankColour(i, 10),
                        stroke: "#111", "stroke-width": 0.5 }, bar);
    }
    ranks.appendChild(document.createTextNode("rank, best to worst"));
    symbol("elite", (svg) => element("path", { class: "elite", d: diamond(9, 9, 7) }, svg));
    symbol("best", (svg) => element("circle", { class: "best", cx: 9, cy: 9, r: 6.5 }, svg));
    symbol("picked", (svg) => element("circle", { class: "chosen", cx: 9, cy: 9, r: 6.5 }, svg));
    symbol("optimum", (svg) => element("path", { class: "star", d: star(9, 9, 7.5) }, svg));
  }

  TraceView.prototype.buildProgress = function () {
    const plot = this.progress;
    const gens = this.trace.gens;
    let low = Infinity;
    let high = -Infinity;
    for (const gen of gens) {
      low = Math.min(low, Number(gen.fa), Number(gen.fb));
      high = Math.max(high, Number(gen.fb));
    }
    const pad = Math.max((high - low) * 0.06, 0.05);
    plot.x0 = this.first;
    plot.x1 = Math.max(this.last, this.first + 1);
    plot.y0 = low - pad;
    plot.y1 = high + pad;
    plot.publish();
    drawAxes(plot, element("g", {}, plot.svg), "generation", "fitness");
    plot.fbest = element("polyline", { class: "fbest" }, plot.svg);
    plot.favg = element("polyline", { class: "favg" }, plot.svg);
    plot.now = element("line", { class: "now" }, plot.svg);
    const key = element("g", {}, plot.svg);
    const kx = plot.left + plot.width - 150;
    const ky = plot.top + plot.height - 40;
    element("rect", { x: kx, y: ky, width: 140, height: 34, fill: "#fff", stroke: "#999" }, key);
    element("line", { class: "fbest", x1: kx + 8, x2: kx + 38, y1: ky + 11, y2: ky + 11 }, key);
    element("text", { x: kx + 44, y: ky + 15 }, key, "fbest");
    element("line", { class: "favg", x1: kx + 8, x2: kx + 38, y1: ky + 25, y2: ky + 25 }, key);
    element("text", { x: kx + 44, y: ky + 29 }, key, "favg");
    plot.xs = gens.map((gen) => plot.px(gen.g).toFixed(1));
    plot.fbs = gens.map((gen) => plot.py(Number(gen.fb)).toFixed(1));
    plot.fas = gens.map((gen) => plot.py(Number(gen.fa)).toFixed(1));
  };

  TraceView.prototype.drawProgress = function (index) {
    const plot = this.progress;
    let best = "";
    let average = "";
    for (let i = 0; i <= index; ++i) {
      best += plot.xs[i] + "," + plot.fbs[i] + " ";
      average += plot.xs[i] + "," + plot.fas[i] + " ";
    }
    plot.fbest.setAttribute("points", best);
    plot.favg.setAttribute("points", average);
    const x = plot.xs[index];
    plot.now.setAttribute("x1", x); plot.now.setAttribute("x2", x);
    plot.now.setAttribute("y1", plot.top); plot.now.setAttribute("y2", plot.top + plot.height);
  };

  TraceView.prototype.render = function (g) {
    const shownG = Math.max(this.first, Math.min(this.last, g));
    const gen = this.generation(shownG);
    const index = shownG - this.first;
    const ranks = ranking(gen);
    this.shownBest = gen.b;

    let note = "";
    if (g !== shownG) {
      note = g < shownG ? " (this trace starts at generation " + this.first + ")"
                        : " (this run ends at generation " + this.last + ")";
    }
    this.status.innerHTML = "";
    const parts = [["Generation ", shownG + " of " + this.trace.generations],
                   [" \u00B7 evaluations ", String(gen.e)],
                   [" \u00B7 fbest ", gen.fb], [" \u00B7 favg ", gen.fa]];
    for (const [label, value] of parts) {
      this.status.appendChild(document.createTextNode(label));
      html("b", { class: "value" }, this.status, value);
    }
    if (note) html("span", { class: "note" }, this.status, note);
    this.status.dataset.generation = shownG;
    this.status.dataset.fbest = gen.fb;
    this.status.dataset.favg = gen.fa;

    // Whole interval.
    const land = this.landscape;
    if (land.key === null) {
      const margin = (UB - LB) * 0.012;
      land.x0 = LB - margin; land.x1 = UB + margin; land.y0 = -2; land.y1 = 12.5;
      land.publish();
      drawAxes(land, land.axes, "x", "f(x)");
      land.curve.setAttribute("d", curvePath(land, 1000, LB, UB));
      land.key = "whole";
    }
    this.drawPoints(land, gen, ranks, 4, false);

    // Around the best.
    const zoom = this.zoomPlot;
    // A window of 2 half-widths around the best, moved inside the interval (with a margin
    // so that points at its ends show whole).
    const centre = gen.x[gen.b];
    const half = Math.min(this.zoom, (UB - LB) / 2);
    const margin = half * 0.04;
    let x0 = Math.max(LB - margin, centre - half);
    let x1 = Math.min(UB + margin, centre + half);
    if (x1 - x0 < 2 * half) {
      if (x0 <= LB) x1 = x0 + 2 * half; else x0 = x1 - 2 * half;
    }
    const key = x0 + ":" + x1;
    if (zoom.key !== key) {
      let low = Infinity;
      let high = -Infinity;
      for (let i = 0; i <= 200; ++i) {
        const f = objective(Math.max(LB, Math.min(UB, x0 + (x1 - x0) * i / 200)));
        low = Math.min(low, f);
        high = Math.max(high, f);
      }
      const pad = Math.max((high - low) * 0.1, 1e-9);
      zoom.x0 = x0; zoom.x1 = x1; zoom.y0 = low - pad; zoom.y1 = high + pad * 2.5;
      zoom.publish();
      drawAxes(zoom, zoom.axes, "x", "f(x)");
      zoom.curve.setAttribute("d", curvePath(zoom, 400, Math.max(LB, x0), Math.min(UB, x1)));
      zoom.key = key;
    }
    this.drawPoints(zoom, gen, ranks, 5, true);
    let inside = 0;
    for (const x of gen.x) if (x >= zoom.x0 && x <= zoom.x1) ++inside;
    this.zoomCaption.textContent = "Around the best: x from " +
        tickText(Math.max(LB, zoom.x0), half / 100) + " to " +
        tickText(Math.min(UB, zoom.x1), half / 100) + ", " + inside + " of " + this.popSize +
        " individuals inside.";

    this.drawProgress(index);
    this.renderIndividual(gen, shownG);
    this.renderTournaments(gen, shownG);
  };

  function geneRow(rows, label, value, extra) {
    html("div", { class: "label" }, rows, label);
    const cells = html("div", { class: "cells " + (extra.rowClass || ""),
                                "aria-label": label + ": " + chromosomeText(value) }, rows);
    for (let j = GENES - 1; j >= 0; --j) {
      const bit = geneOf(value, j);
      const cell = html("div", { class: "gene " + (bit ? "one" : "zero"), "data-gene": j,
                                 "aria-hidden": "true" }, cells, String(bit));
      if (extra.mutated && geneOf(extra.mutated, j)) cell.classList.add("mutated");
      if (extra.cut && j === extra.cut[1] - 1) cell.classList.add("cut-left");
      if (extra.cut && j === extra.cut[0]) cell.classList.add("cut-right");
    }
    return cells;
  }

  function markRow(rows, label, marks, classes) {
    html("div", { class: "label" }, rows, label);
    const cells = html("div", { class: "cells numbers", "aria-hidden": "true" }, rows);
    for (let j = GENES - 1; j >= 0; --j) {
      html("div", { class: "mark " + (classes ? classes(j) : "") }, cells, marks(j));
    }
  }

  function chromosomeText(value) {
    let text = "";
    for (let j = GENES - 1; j >= 0; --j) text += geneOf(value, j);
    return text;
  }

  TraceView.prototype.pairOf = function (gen, slot) {
    for (let i = 0; i < gen.p.length; ++i) {
      const at = gen.p[i].s.indexOf(slot);
      if (at >= 0) return { pair: gen.p[i], number: i, offspring: at };
    }
    return null;
  };

  TraceView.prototype.renderIndividual = function (gen, g) {
    const slot = this.slot === null ? gen.b : this.slot;
    if (document.activeElement !== this.slotInput) this.slotInput.value = slot;
    const value = gen.v[slot];
    const role = [];
    if (slot === gen.b) role.push("the best");
    if (gen.el >= 0 && slot === 0) role.push("the elite");
    this.about.textContent = "Slot " + slot + " of generation " + g +
        (role.length ? " (" + role.join(", ") + ")" : "") + ": x = " + fixed(gen.x[slot], 6) +
        ", fitness = " + fixed(gen.f[slot], 10) + ", binary value " + value + ".";
    this.about.dataset.slot = slot;

    const rows = this.rows;
    rows.textContent = "";
    this.made.textContent = "";
    markRow(rows, "gene", (j) => String(j));
    const previous = this.generation(g - 1);
    const say = (text) => html("p", {}, this.made, text);

    if (gen.el < 0) {
      geneRow(rows, "chromosome", value, { rowClass: "offspring" });
      say("Generation 0 is the initial population: every gene drawn at random, then the twelve " +
          "top genes (23 to 12) all set to 0 or all to 1, so every individual starts near one " +
          "end of the interval.");
      return;
    }
    if (slot === 0) {
      geneRow(rows, "chromosome", value, { rowClass: "offspring" });
      say("The elite: a copy of individual " + gen.el + ", the best of generation " + (g - 1) +
          ", kept unchanged, with no tournament, crossover or mutation.");
      return;
    }
    const found = this.pairOf(gen, slot);
    const pair = found.pair;
    const mine = found.offspring;  // 0: offspring 1, 1: offspring 2
    const parents = pair.pa;
    const mutated = pair.mu[mine];
    const origin = (j) => {  // which parent gene j came from, before mutation
      if (pair.k === "u") return geneOf(pair.m[mine], j) ? 1 : 2;
      if (pair.k === "t") {
        const exchanged = j >= pair.sg[0] && j < pair.sg[1];
        return (mine === 0) !== exchanged ? 1 : 2;
      }
      return mine === 0 ? 1 : 2;
    };
    const cut = pair.k === "t" ? pair.sg : null;
    if (previous) {
      geneRow(rows, "parent 1 (#" + parents[0] + ")", previous.v[parents[0]],
              { rowClass: "parent1", cut: cut });
      geneRow(rows, "parent 2 (#" + parents[1] + ")", previous.v[parents[1]],
              { rowClass: "parent2", cut: cut });
    }
    markRow(rows, "from parent", (j) => String(origin(j)),
            (j) => (origin(j) === 2 ? "p2" : ""));
    geneRow(rows, "chromosome", value, { rowClass: "offspring", mutated: mutated, cut: cut });
    markRow(rows, "mutated", (j) => (geneOf(mutated, j) ? "\u25B2" : ""));

    const which = mine === 0 ? "offspring 1" : "offspring 2";
    say("Made as " + which + " of pair " + (found.number + 1) + " from parents #" + parents[0] +
        " and #" + parents[1] + " of generation " + (g - 1) +
        (previous ? "" : " (not in this trace)") + ".");
    const pcross = this.trace.parameters.Pcross;
    if (pair.k === "n") {
      say("No crossover: the crossover draw gave " + pair.d + ", not below Pcross " + pcross +
          ", so it started as a copy of parent " + (mine + 1) + ".");
    } else if (pair.k === "u") {
      say("Uniform crossover (draw " + pair.d + " < Pcross " + pcross + "): each gene came " +
          "from the parent named in the row \u201Cfrom parent\u201D, by a coin per gene.");
    } else {
      say("Two-point crossover (draw " + pair.d + " < Pcross " + pcross + "): cut points drawn " +
          pair.c.join(", ") + (pair.c.length > 2 ? " (equal ones redrawn)" : "") + "; genes " +
          pair.sg[0] + " to " + (pair.sg[1] - 1) + " exchanged between the parents (between " +
          "the red bars).");
    }
    const flips = geneList(mutated);
    say(flips.length ? "Mutation flipped gene" + (flips.length > 1 ? "s " : " ") +
                       flips.join(", ") + " (outlined, \u25B2)."
                     : "Mutation flipped no gene.");
    if (mine === 0 && pair.s.length === 1) {
      say("Its sibling, offspring 2, had no slot left and was dropped (it still counts as an " +
          "evaluation).");
    }
  };

  TraceView.prototype.renderTournaments = function (gen, g) {
    const list = this.tournamentList;
    list.textContent = "";
    if (gen.el < 0) {
      this.summary.textContent = "Generation 0 was drawn at random: no selection yet.";
      return;
    }
    let tournaments = 0;
    let redrawn = 0;
    let crossed = 0;
    let flips = 0;
    for (const pair of gen.p) {
      tournaments += pair.t.length;
      redrawn += pair.t.length - 2;
      if (pair.k !== "n") ++crossed;
      flips += geneList(pair.mu[0]).length + geneList(pair.mu[1]).length;
    }
    this.summary.textContent = "Step from generation " + (g - 1) + " to " + g + ": " +
        gen.p.length + " pairs, " + tournaments + " tournaments of size " +
        Math.max(1, this.trace.parameters.Tournament) + " (" + redrawn + " rerun because they " +
        "chose parent 1 again), " + crossed + " pairs recombined, " + flips + " genes mutated.";
    const slot = this.slot === null ? gen.b : this.slot;
    if (slot === 0) {
      html("p", {}, list, "The elite (slot 0) was copied, not selected. Pick another individual " +
           "to see the tournaments that chose its parents.");
      return;
    }
    const found = this.pairOf(gen, slot);
    const previous = this.generation(g - 1);
    html("p", {}, list, "The tournaments of pair " + (found.number + 1) + " (slots " +
         found.pair.s.join(" and ") + "):");
    const t = found.pair.t;
    for (let k = 0; k < t.length; ++k) {
      const entry = t[k];
      const parent = entry[0];
      const winner = entry[1];
      const again = parent === 2 && k < t.length - 1;
      const box = html("div", { class: "tournament" + (again ? " redrawn" : "") }, list);
      html("div", {}, box, "For parent " + parent + (again ? " \u2014 won by parent 1 again, " +
           "so run once more" : "") + ": winner #" + winner);
      const ol = html("ol", {}, box);
      for (let e = 2; e < entry.length; ++e) {
        const index = entry[e];
        const li = html("li", {}, ol, "#" + index + (previous ? ", fitness " +
                        fixed(previous.f[index], 6) : ""));
        if (index === winner) li.classList.add("won");
      }
    }
  };

  // ---- The page ------------------------------------------------------------------------

  const root = document.getElementById("traces");
  if (data.traces.length > 1) root.classList.add("two");
  const views = data.traces.map((trace, i) => new TraceView(trace, i, root));
  const firstG = Math.min.apply(null, views.map((v) => v.first));
  const lastG = Math.max.apply(null, views.map((v) => v.last));
  let current = firstG;
  let timer = null;

  const slider = document.getElementById("slider");
  const shown = document.getElementById("shown");
  const playButton = document.getElementById("play");
  const speed = document.getElementById("speed");
  slider.min = firstG;
  slider.max = lastG;

  function render() {
    const t0 = performance.now();
    for (const view of views) view.render(current);
    slider.value = current;
    slider.setAttribute("aria-valuetext", "generation " + current);
    shown.textContent = "Generation " + current + " of " + lastG;
    const spent = performance.now() - t0;
    if (timings.firstDraw === null) {
      timings.firstDraw = performance.now();
      performance.mark("sga-view-first-draw");
    } else {
      timings.renders.push(spent);
    }
  }

  function show(g) {
    current = Math.max(firstG, Math.min(lastG, g));
    render();
  }

  function pause() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    playButton.setAttribute("aria-pressed", "false");
    playButton.textContent = "\u25B6\uFE0E Play";
  }

  function tick() {
    if (current >= lastG) {
      pause();
      return;
    }
    show(current + 1);
    timer = setTimeout(tick, 1000 / Number(speed.value));
  }

  function togglePlay() {
    if (timer !== null) {
      pause();
      return;
    }
    if (current >= lastG) show(firstG);
    playButton.setAttribute("aria-pressed", "true");
    playButton.textContent = "\u275A\u275A Pause";
    timer = setTimeout(tick, 1000 / Number(speed.value));
  }

  document.getElementById("first").addEventListener("click", () => { pause(); show(firstG); });
  document.getElementById("last").addEventListener("click", () => { pause(); show(lastG); });
  document.getElementById("back").addEventListener("click", () => { pause(); show(current - 1); });
  document.getElementById("forward").addEventListener("click", () => {
    pause();
    show(current + 1);
  });
  playButton.addEventListener("click", togglePlay);
  slider.addEventListener("input", () => { pause(); show(Number(slider.value)); });

  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    const editing = target && (target.tagName === "INPUT" || target.tagName === "SELECT" ||
                               target.tagName === "TEXTAREA");
    const key = event.key;
    let done = true;
    if (key === " " && !editing) {
      togglePlay();
    } else if (key === "ArrowRight" && !editing) {
      pause(); show(current + 1);
    } else if (key === "ArrowLeft" && !editing) {
      pause(); show(current - 1);
    } else if (key === "Home" && !editing) {
      pause(); show(firstG);
    } else if (key === "End" && !editing) {
      pause(); show(lastG);
    } else if ((key === "]" || key === "[") && !editing) {
      for (const view of views) view.selectBy(key === "]" ? 1 : -1);
    } else if ((key === "b" || key === "B") && !editing) {
      for (const view of views) view.slot = null;
      render();
    } else if ((key === "+" || key === "=" || key === "-") && !editing) {
      for (const view of views) view.zoomBy(key === "-" ? -1 : 1);
      render();
    } else {
      done = false;
    }
    if (done) event.preventDefault();
  });

  render();
})();
