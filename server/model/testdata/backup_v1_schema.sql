-- The tables of a backup database of schema version 1: every tb_backup_clients row carries
-- its device's description, under the unique index of user and device.
CREATE TABLE `tb_db_configs` (`id` integer primary key autoincrement,
  `key` varchar(64) NOT NULL UNIQUE, `value` varchar(512) NOT NULL DEFAULT '',
  `create_at` bigint DEFAULT 0, `update_at` bigint DEFAULT 0);
CREATE TABLE `tb_clients` (`id` integer primary key autoincrement,
  `uuid` varchar(256) NOT NULL UNIQUE, `cuid` varchar(64) NOT NULL,
  `client` varchar(32) NOT NULL DEFAULT '', `client_name` varchar(256) NOT NULL DEFAULT '',
  `display_name` varchar(256) NOT NULL DEFAULT '', `dsp_name_index` integer DEFAULT 0,
  `is_delete` integer DEFAULT 0);
CREATE TABLE `tb_backup_clients` (`id` integer primary key autoincrement,
  `uid` varchar(64) NOT NULL, `uuid` varchar(256) NOT NULL,
  `client` varchar(32) NOT NULL DEFAULT '', `client_name` varchar(256) NOT NULL DEFAULT '',
  `display_name` varchar(256) NOT NULL DEFAULT '', `dsp_name_index` integer DEFAULT 0,
  `dir` varchar(512) NOT NULL DEFAULT '', `name` varchar(256) NOT NULL DEFAULT '',
  `size` bigint DEFAULT 0, `files` bigint DEFAULT 0, `dirs` bigint DEFAULT 0,
  `is_delete` integer DEFAULT 0, `create_at` bigint DEFAULT 0, `update_at` bigint DEFAULT 0);
CREATE UNIQUE INDEX unique_client_uid_uuid ON `tb_backup_clients`(`uid`, `uuid`);
CREATE TABLE `tb_backup_files` (`id` integer primary key autoincrement,
  `uid` varchar(64) NOT NULL, `uuid` varchar(256) NOT NULL,
  `client` varchar(32) NOT NULL DEFAULT '', `path` varchar(512) NOT NULL UNIQUE,
  `dir` varchar(512) NOT NULL, `name` varchar(256) NOT NULL,
  `gbk_name` varchar(256) NOT NULL DEFAULT '', `type` varchar(16) NOT NULL,
  `size` bigint DEFAULT 0, `hidden` integer DEFAULT 0, `md5` varchar(64) DEFAULT '',
  `duration` bigint DEFAULT 0, `cttime` bigint DEFAULT 0, `modtime` bigint DEFAULT 0,
  `uptime` bigint DEFAULT 0, `sttime` bigint DEFAULT 0, `star` integer DEFAULT 0,
  `srcdir` varchar(512) DEFAULT '', `album_name` varchar(256) DEFAULT '',
  `gbk_album` varchar(256) NOT NULL DEFAULT '', `artist` varchar(256) DEFAULT '',
  `gbk_artist` varchar(256) NOT NULL DEFAULT '', `area` integer DEFAULT 0);
CREATE INDEX idx_file_uid ON `tb_backup_files`(`uid`);
CREATE INDEX idx_file_uuid ON `tb_backup_files`(`uuid`);
CREATE INDEX idx_file_type ON `tb_backup_files`(`type`);
CREATE INDEX idx_file_md5 ON `tb_backup_files`(`md5`);
