'use strict';
// 200 usernames, e-mail addresses and passwords a test team would pick:
// words, names and years, none hard to guess.
const WORDS = ['password', 'welcome', 'summer', 'winter', 'spring', 'autumn', 'dragon', 'monkey', 'letmein', 'football',
  'master', 'shadow', 'sunshine', 'princess', 'qwerty', 'admin', 'user', 'tester', 'demo', 'guest', 'manager', 'support',
  'office', 'sales', 'account', 'settings', 'privacy', 'language', 'profile', 'notes', 'theme', 'backup', 'english',
  'security', 'billing', 'team', 'anna', 'michael', 'sarah', 'david'];
const USERS = ['admin', 'user', 'tester', 'demo', 'guest', 'manager', 'support', 'anna', 'michael', 'sarah', 'david', 'sales',
  'office', 'team', 'billing', 'backup', 'notes', 'qa', 'dev', 'ops'];
const ORDINARY = [...USERS, ...USERS.map((user) => `${user}@acme.com`)];
for (const suffix of ['1', '123', '2024', '!']) {
  for (const word of WORDS) ORDINARY.push(suffix === '!' ? word[0].toUpperCase() + word.slice(1) + '1!' : word + suffix);
}
const SETTINGS_LINES = ['Account settings', 'Profile and photo', 'Notifications', 'Privacy and security', 'Language: English',
  'Theme: Dark', 'Backup every night', 'Billing and invoices', 'Team members', 'Manage users', 'Admin tools', 'Support',
  'Sales reports', 'Office hours 9 to 17', 'Guest access', 'Password and sign-in', 'Welcome screen', 'Sign out'];

module.exports = { ORDINARY, SETTINGS_LINES };
