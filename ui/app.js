const bridge = window.__TAVELO__;
for (const name of ["vault-changed", "import-done", "menu-action", "log-entry", "plugin-output"]) {
  bridge.listen(name, () => {});
}
