// The product's version, set at build time from the top CMakeLists.txt (vite.config.ts).
declare const __TRELLIK_VERSION__: string;
