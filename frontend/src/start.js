// Start-up, once the script has loaded; the page opens on the home view.

bindModals();
bindFileBrowser();
bindNavigation();
bindViews();
bindCloseQuestion();
showVersion();
