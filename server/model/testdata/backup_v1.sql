-- The rows of a version-1 backup database (its tables: backup_v1_schema.sql). Users u1 and u2 back up device d1; u1 also backs up d2, which tb_clients knows
-- already as "Tablet". Indexed files belong to d1 (client '' but one), d2 ('ios') and d9, a
-- device no table knows ('').
BEGIN;
INSERT INTO tb_db_configs (key, value, create_at) VALUES ('VERSION', '1', 1600000000);
INSERT INTO tb_clients (uuid, cuid, client, client_name, display_name)
  VALUES ('d2', 'u1', 'ios', 'iPad', 'Tablet');
INSERT INTO tb_backup_clients VALUES
  (1, 'u1', 'd1', 'android', 'Pixel', 'Phone', 1, 'backup\d1', 'd1', 1000, 10, 2, 0, 1600000001, 1600000101),
  (2, 'u2', 'd1', 'android', 'Pixel', 'Phone', 1, 'backup\d1', 'd1', 500, 5, 1, 1, 1600000002, 1600000102),
  (3, 'u1', 'd2', 'ios', 'iPad', '', 0, 'backup\d2', 'd2', 300, 3, 0, 0, 1600000003, 1600000103);
INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type) VALUES
  ('u1', 'd1', '', 'backup\d1\a.jpg', 'backup\d1', 'a.jpg', 'pic'),
  ('u2', 'd1', '', 'backup\d1\b.mp3', 'backup\d1', 'b.mp3', 'audio'),
  ('u1', 'd1', 'pc', 'backup\d1\c.doc', 'backup\d1', 'c.doc', 'doc'),
  ('u1', 'd2', 'ios', 'backup\d2\d.jpg', 'backup\d2', 'd.jpg', 'pic'),
  ('u1', 'd9', '', 'backup\d9\e.jpg', 'backup\d9', 'e.jpg', 'pic');
COMMIT;
