// An environment's identity in the page's own world, before any script of the page runs: the system and the
// processor count that the navigator tells, and a faint noise, fixed for the environment, in the pixels that
// canvases give back, and the environment's language as the default of every formatting of dates, numbers and
// text. `config` is {seed, platform, cores, noise, locale}. Frames that the page makes itself are given the same
// before the page can reach into them; workers are out of reach.
const disguised = new WeakMap();
/** The true text of a function, taken before any is disguised. */
const sourceOf = Function.prototype.call.bind(Function.prototype.toString);

/** Our functions read as the engine's own when the page prints them. */
function disguise(fn, name, length) {
  disguised.set(fn, `function ${name}() {\n    [native code]\n}`);
  if (length !== undefined) Object.defineProperty(fn, 'length', { value: length, configurable: true });
  return fn;
}

function disguiseToString(win) {
  const proto = win.Function.prototype;
  const original = proto.toString;
  const toString = {
    toString() {
      const text = disguised.get(this);
      return text === undefined ? original.call(this) : text;
    },
  }.toString;
  disguise(toString, 'toString', 0);
  Object.defineProperty(proto, 'toString', { value: toString, writable: true, enumerable: false, configurable: true });
}

function defineGetter(proto, key, value) {
  const get = Object.getOwnPropertyDescriptor(
    {
      get [key]() {
        return value;
      },
    },
    key,
  ).get;
  disguise(get, `get ${key}`, 0);
  Object.defineProperty(proto, key, { get, set: undefined, enumerable: true, configurable: true });
}

function replaceMethod(proto, key, make) {
  const descriptor = proto && Object.getOwnPropertyDescriptor(proto, key);
  if (!descriptor || typeof descriptor.value !== 'function') return;
  const original = descriptor.value;
  const replacement = make(original);
  disguise(replacement, key, original.length);
  Object.defineProperty(proto, key, { ...descriptor, value: replacement });
}

/** Flips the lowest bit of one colour in about one drawn pixel of 32: the same pixels every time for one seed. */
function addNoise(data) {
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3] === 0) continue;
    let hash = Math.imul((i >>> 2) ^ config.seed, 0x9e3779b1);
    hash ^= hash >>> 15;
    hash = Math.imul(hash, 0x85ebca6b);
    hash ^= hash >>> 13;
    if ((hash & 31) !== 0) continue;
    data[i + ((hash >>> 5) % 3)] ^= 1;
  }
}

function noiseCanvases(win) {
  // The engine's own readers, taken before they are replaced: a copy is read with them, so it is noised once.
  const readers = new Map();
  for (const name of ['CanvasRenderingContext2D', 'OffscreenCanvasRenderingContext2D']) {
    const context = win[name] && win[name].prototype;
    if (!context || !context.getImageData) continue;
    readers.set(name, context.getImageData);
    replaceMethod(context, 'getImageData', (original) =>
      function getImageData(...args) {
        const image = original.apply(this, args);
        addNoise(image.data);
        return image;
      },
    );
  }

  // What the canvas shows, noised, in a copy of its own: the canvas itself stays as the page drew it.
  const noisyCopy = (canvas, makeCopy, reader) => {
    try {
      const { width, height } = canvas;
      if (!width || !height || !reader) return canvas;
      const copy = makeCopy(width, height);
      const context = copy.getContext('2d');
      context.drawImage(canvas, 0, 0);
      const image = reader.call(context, 0, 0, width, height);
      addNoise(image.data);
      context.putImageData(image, 0, 0);
      return copy;
    } catch (error) {
      // A canvas that other sites drew into refuses, and the page hears that refusal from the canvas itself.
      return canvas;
    }
  };
  const exports = [
    [win.HTMLCanvasElement, ['toDataURL', 'toBlob'], 'CanvasRenderingContext2D', (width, height) => {
      const copy = win.document.createElement('canvas');
      copy.width = width;
      copy.height = height;
      return copy;
    }],
    [win.OffscreenCanvas, ['convertToBlob'], 'OffscreenCanvasRenderingContext2D',
      (width, height) => new win.OffscreenCanvas(width, height)],
  ];
  for (const [type, keys, context, makeCopy] of exports) {
    for (const key of keys) {
      replaceMethod(type && type.prototype, key, (original) => ({
        [key](...args) {
          return original.apply(noisyCopy(this, makeCopy, readers.get(context)), args);
        },
      })[key]);
    }
  }

  const RGBA = 0x1908;
  const UNSIGNED_BYTE = 0x1401;
  for (const name of ['WebGLRenderingContext', 'WebGL2RenderingContext']) {
    replaceMethod(win[name] && win[name].prototype, 'readPixels', (original) =>
      function readPixels(...args) {
        const result = original.apply(this, args);
        const pixels = args[6];
        if (args[4] === RGBA && args[5] === UNSIGNED_BYTE && ArrayBuffer.isView(pixels)) {
          addNoise(new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength));
        }
        return result;
      },
    );
  }
}

/** What formats dates, numbers and text takes the environment's language where the page names none. */
function defaultLocale(win, locale) {
  const Intl = win.Intl;
  for (const name of [
    'Collator',
    'DateTimeFormat',
    'DisplayNames',
    'DurationFormat',
    'ListFormat',
    'NumberFormat',
    'PluralRules',
    'RelativeTimeFormat',
    'Segmenter',
  ]) {
    const Original = Intl[name];
    if (typeof Original !== 'function') continue;
    const Wrapped = function (locales, options) {
      const chosen = locales === undefined ? locale : locales;
      // Called as a function, the engine's own constructors make an instance too.
      return Reflect.construct(Original, [chosen, options], new.target && new.target !== Wrapped ? new.target : Original);
    };
    disguise(Wrapped, name, Original.length);
    Object.defineProperty(Wrapped, 'name', { value: name, configurable: true });
    Object.defineProperty(Wrapped, 'prototype', { value: Original.prototype });
    Object.defineProperty(Wrapped, 'supportedLocalesOf', {
      value: Original.supportedLocalesOf,
      writable: true,
      configurable: true,
    });
    Object.defineProperty(Original.prototype, 'constructor', {
      value: Wrapped,
      writable: true,
      configurable: true,
    });
    Object.defineProperty(Intl, name, { value: Wrapped, writable: true, configurable: true, enumerable: false });
  }
  const localeAt = (position) => (original) =>
    ({
      [original.name](...args) {
        if (args[position] === undefined) args[position] = locale;
        return original.apply(this, args);
      },
    })[original.name];
  for (const key of ['toLocaleString', 'toLocaleDateString', 'toLocaleTimeString'])
    replaceMethod(win.Date.prototype, key, localeAt(0));
  replaceMethod(win.Number.prototype, 'toLocaleString', localeAt(0));
  if (win.BigInt) replaceMethod(win.BigInt.prototype, 'toLocaleString', localeAt(0));
  replaceMethod(win.String.prototype, 'localeCompare', localeAt(1));
}

/** A frame's window, reached through its element, is given the identity before the page gets it. */
function guardFrames(win) {
  for (const element of ['HTMLIFrameElement', 'HTMLFrameElement']) {
    const proto = win[element] && win[element].prototype;
    for (const key of ['contentWindow', 'contentDocument']) {
      const descriptor = proto && Object.getOwnPropertyDescriptor(proto, key);
      if (!descriptor || !descriptor.get) continue;
      const original = descriptor.get;
      const get = Object.getOwnPropertyDescriptor(
        {
          get [key]() {
            const value = original.call(this);
            try {
              const child = key === 'contentWindow' ? value : value && value.defaultView;
              if (child) protect(child);
            } catch (error) {
              // Another site's frame: it runs this script itself.
            }
            return value;
          },
        },
        key,
      ).get;
      disguise(get, `get ${key}`, 0);
      Object.defineProperty(proto, key, { ...descriptor, get });
    }
  }
}

function protect(win) {
  // A window is done once, by whichever script got there first; its next document runs this script anew.
  if (sourceOf(win.Function.prototype.toString).includes('disguised.get(this)')) return;
  disguiseToString(win);
  const navigator = win.Navigator.prototype;
  defineGetter(navigator, 'platform', config.platform);
  defineGetter(navigator, 'hardwareConcurrency', config.cores);
  if (config.noise) noiseCanvases(win);
  if (locale) defaultLocale(win, locale);
  guardFrames(win);
}

/** A tag that the engine can't read would break every formatting on the page: the engine's own default stays. */
const locale = (() => {
  try {
    return config.locale && Intl.getCanonicalLocales(config.locale)[0];
  } catch (error) {
    return null;
  }
})();

protect(window);
